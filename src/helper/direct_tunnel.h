#pragma once

#include "helper/config/wireguard_config.h"
#include "helper/no_answer_error.h"
#include "helper/owned_tunnel.h"
#include "helper/rtnetlink.h"
#include "helper/tunnel_dns.h"
#include "platform/tunnel_component.h"

#include <QHostAddress>
#include <QList>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace norvane {

// The tunnel component on Linux, run as root in the helper, that brings the tunnel up itself
// from a typed configuration instead of running wg-quick:
// - the interface: kernel WireGuard where the kernel has it, else wireguard-go started for the
//   interface's name (in a session of its own, so it outlives the helper and a restarted helper
//   can take the tunnel back), whose control socket is awaited within a bounded wait;
// - the device's keys, peers and fwmark through WireGuard's own interface (the control socket
//   for wireguard-go; `wg setconf` from text written from the typed value for the kernel);
// - addresses, MTU, link up, routes and, for a full tunnel, wg-quick's policy routing (the
//   device's fwmark, a table of its own, "not fwmark -> table", "main suppress_prefixlength 0",
//   per family the tunnel takes) through the routing socket;
// - DNS through TunnelDns.
// Taking it down removes only what it created: the interface by the index it recorded, its
// policy rules by priority, table and mark, its DNS entry.
//
// Stages and their reporting are WgQuickTunnel's: "disconnected" while the interface it created
// is gone, "connecting" while it exists without a completed handshake, "connected" once a
// handshake has completed. start() provokes the first handshake at once and completes when it
// has happened; a server that does not answer within the answer wait fails the start with
// NoAnswerError "No answer from the server at {endpoint} within {wait}" and takes everything
// down again.
//
// Two faces: the tunnel component's (initialize, start, stop, stage) and the helper owner's
// (OwnedTunnel: constructed with its interface name; up, down, isUp, lastHandshake, endpoints,
// the stored footprint), which are the same operations.
class DirectTunnel : public TunnelComponent, public OwnedTunnel {
    Q_OBJECT
public:
    struct Tools {
        QString wireguardGo;  // full path; empty when not installed
        QString wg;           // full path, for kernel WireGuard only
        TunnelDns::Tools dns;
        QString socketDirectory = QStringLiteral("/var/run/wireguard");
        bool tryKernel = true;  // false forces wireguard-go (tests, benchmarks)
    };
    struct Timings {
        // How long start() waits for the server's first answer.
        std::chrono::milliseconds answerWait{10000};
        // How often it looks for that answer meanwhile.
        std::chrono::milliseconds handshakeCheck{20};
        // How long wireguard-go may take to start and open its control socket.
        std::chrono::milliseconds deviceWait{5000};
        // How often the control socket is tried meanwhile.
        std::chrono::milliseconds deviceCheck{10};
    };

    // What a started tunnel consists of. The interface outlives the helper's process; an owner
    // that keeps this (in a root-only file) lets its next run take the tunnel back, or clean up
    // what a dropped tunnel left.
    struct Footprint {
        int interfaceIndex = 0;  // the interface it created, 0 for none
        bool kernel = false;
        std::vector<rtnetlink::PolicyRule> rules;
        TunnelDns::Footprint dns;
        bool operator==(const Footprint&) const = default;

        QByteArray toText() const;
        // Reads toText()'s form strictly; nothing for anything else.
        static std::optional<Footprint> fromText(const QByteArray& text);
    };

    DirectTunnel(Tools tools, Timings timings, QObject* parent = nullptr);
    explicit DirectTunnel(Tools tools, QObject* parent = nullptr)
        : DirectTunnel(std::move(tools), Timings(), parent) {}
    // Initialized at once with the interface name the owner chose (Error when unusable).
    DirectTunnel(Tools tools, QString interfaceName, Timings timings, QObject* parent = nullptr);
    ~DirectTunnel() override;
    // The tools found in the system directories.
    static Tools systemTools();

    // The interface name the owner chose: 1 to 15 of letters, digits and "_=+.-".
    QCoro::Task<> initialize(QString tunnelName) override;
    // Reads `config` strictly (refused with the reader's text), then start(TunnelConfig).
    QCoro::Task<> start(QString config) override;
    QCoro::Task<> start(wireguard::TunnelConfig config);
    QCoro::Task<> stop() override;
    QCoro::Task<std::optional<Stage>> stage() override;

    // The owner's names for the same operations.
    QCoro::Task<> up(wireguard::TunnelConfig config) override { return start(std::move(config)); }
    QCoro::Task<> down() override { return stop(); }
    void adopt(Footprint footprint) { takeBack(std::move(footprint)); }
    const QString& interfaceName() const override { return interface_; }
    // Whether the interface this object created is there (with the index it had).
    bool isUp() const override { return interfaceExists(); }
    // The footprint's text (Footprint::toText) with the index of the interface this object
    // created, which stays known after the interface went until down() has cleaned up.
    StoredFootprint storedFootprint() const override;
    // Reads the text strictly (Footprint::fromText), then takeBack().
    bool adoptStored(const StoredFootprint& footprint) override;

    // The latest handshake of any peer, in seconds since the epoch; 0 before the first one or
    // without a tunnel (for the watcher of the handshake's age).
    QCoro::Task<qint64> lastHandshake() override;
    // The peers' endpoints as they were given to WireGuard (host names resolved).
    QCoro::Task<QList<std::pair<QHostAddress, quint16>>> endpoints() override;
    // The index of the interface this object created, 0 when it has none.
    int interfaceIndex() const { return index_; }
    Footprint footprint() const;
    // Takes over what an earlier run left (after initialize, before any start): its rules and
    // DNS entry, and its interface while that index still names this tunnel's interface. The
    // stage then follows it, and stop() removes it.
    void takeBack(Footprint footprint);

public slots:
    // The system's links changed: looks at the stage again and reports a change.
    void linkChanged();

private:
    void setInterfaceName(QString name);
    void requireInitialized() const;
    bool interfaceExists() const;
    void refuseForeignInterface() const;
    QCoro::Task<> createInterface();
    QCoro::Task<> startWireguardGo();
    // GCC 12 cannot copy an aggregate holding arrays into a coroutine frame: the configuration
    // travels behind a pointer.
    QCoro::Task<> startShared(std::shared_ptr<const wireguard::TunnelConfig> config);
    void setUpRouting(const wireguard::TunnelConfig& config, std::uint32_t table);
    std::uint32_t freeTable();
    QCoro::Task<> provokeHandshake(const wireguard::TunnelConfig& config);
    QCoro::Task<std::optional<std::int64_t>> latestHandshakeSeconds();
    QCoro::Task<> awaitAnswer(QString endpoint);
    QCoro::Task<> takeDown();
    QCoro::Task<QString> currentStage();
    void reportStage(const QString& code);
    QCoro::Task<> refreshStage();
    std::string socketPath() const;

    Tools tools_;
    Timings timings_;
    TunnelDns dns_;
    rtnetlink::Socket routing_;
    QString interface_;
    int index_ = 0;                             // the interface this object created
    bool kernel_ = false;                       // it is kernel WireGuard (else wireguard-go)
    std::vector<rtnetlink::PolicyRule> rules_;  // the rules this object added
    QList<std::pair<QHostAddress, quint16>> endpoints_;  // as given to WireGuard
    bool handshakeSeen_ = false;
    std::optional<Stage> reported_;
};

}  // namespace norvane
