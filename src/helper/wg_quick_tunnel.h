#pragma once

#include "platform/command_runner.h"
#include "core/errors.h"
#include "helper/config/wireguard_config.h"
#include "helper/no_answer_error.h"
#include "helper/owned_tunnel.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace norvane {

// The helper's one WireGuard interface, brought up and down with wg-quick (which falls back to
// the userspace wireguard-go where the kernel has no WireGuard). Runs as root.
//
// Its name is fixed at construction; nobody else chooses it. up() refuses to start while an
// interface or one of wg-quick's nft tables of that name exists that this object did not make,
// and everything it takes down or cleans away is what its own up() left (the Footprint): the
// interface only while it still has the index it had when it came up, wg-quick's policy rules
// of the routing table it used, its nft tables, its resolvconf entry.
//
// wg-quick's file is written here from the typed configuration, into the private state
// directory (which only root can enter), and removed as soon as wg-quick has read it. With
// systemd-resolved the DNS servers go to the tunnel's link (all names resolved there while the
// tunnel is up) instead of through resolvconf. up() provokes the first handshake at once and
// completes only when it has happened; a server that does not answer within the answer wait
// fails it with NoAnswerError, and nothing of it stays up.
//
// Failures throw Error with a fixed text (a tool's own output only reaches the log).
//
// The helper runs it only with the tests' stand-in tools (which stand in for wg-quick, wg, ip
// and nft); its own tunnel is DirectTunnel.
class WgQuickTunnel : public QObject, public OwnedTunnel {
    Q_OBJECT
public:
    struct Tools {
        QString env;         // /usr/bin/env
        QString wgQuick;     // wg-quick
        QString wg;          // wg
        QString ip;          // ip
        QString nft;         // nft; empty when not installed
        QString resolvectl;  // empty when systemd-resolved does not run here
        QString resolvconf;  // empty when not installed
    };
    struct Timings {
        // How long up() waits for the server's first answer.
        std::chrono::milliseconds answerWait{10000};
        // How often it looks for that answer meanwhile.
        std::chrono::milliseconds handshakeCheck{20};
    };
    // What an up() left in the system: what down() and removeLeftovers() may remove. Kept in
    // the helper's state file, so a restarted helper knows it too.
    struct Footprint {
        int interfaceIndex = 0;  // 0: nothing of ours is up
        QString routingTable;    // wg-quick's routing table (= its fwmark), empty for none
        bool usedResolvconf = false;
        bool operator==(const Footprint&) const = default;
    };

    WgQuickTunnel(CommandRunner& runner, Tools tools, QString interfaceName,
                  QString stateDirectory, Timings timings, QObject* parent = nullptr);
    // The tools found in the system directories.
    static Tools systemTools();

    const QString& interfaceName() const override { return interface_; }
    const Footprint& footprint() const { return footprint_; }

    // Brings the interface up from `config` and waits for the server's first answer. The name
    // must be free (see above); a tunnel of ours that is up must be taken down first.
    QCoro::Task<> up(wireguard::TunnelConfig config) override;
    // Takes down what up() (or adopt()) left; nothing to do when that is nothing.
    QCoro::Task<> down() override;
    // A restarted helper takes back what an earlier run left: down() and removeLeftovers()
    // then act on it.
    void adopt(const Footprint& footprint) { footprint_ = footprint; }
    // The footprint as strict JSON text: "index", "routingTable", "usedResolvconf".
    StoredFootprint storedFootprint() const override;
    bool adoptStored(const StoredFootprint& footprint) override;

    // Whether our interface is there: one of our name with the index it came up with.
    bool isUp() const override;
    // The most recent completed handshake of any peer, in seconds since the epoch; 0 for none
    // (or no interface).
    QCoro::Task<qint64> lastHandshake() override;
    // The peers' endpoints as WireGuard resolved them (addresses and ports).
    QCoro::Task<QList<std::pair<QHostAddress, quint16>>> endpoints() override;

    // The index of the network interface of this name, 0 when there is none (tests replace it).
    std::function<int(const QString&)> interfaceIndex;

private:
    QCoro::Task<> requireFreeName();
    QCoro::Task<> wgQuick(QString verb, std::string text);
    QCoro::Task<> applyDns(wireguard::InterfaceSection section);
    QCoro::Task<> provokeHandshake();
    QCoro::Task<> awaitAnswer(QString endpoint);
    QCoro::Task<> removeLeftovers();

    CommandRunner& runner_;
    Tools tools_;
    QString interface_;
    QString stateDirectory_;
    Timings timings_;
    Footprint footprint_;
    // The running tunnel's file for wg-quick, kept in memory for taking it down.
    std::optional<std::string> upText_;
};

}  // namespace norvane
