#pragma once

#include "platform/tunnel_component.h"

#include <chrono>
#include <functional>

namespace norvane {

// The tunnel component on Linux, run as root (inside the helper, or by a client that is root
// itself): wg-quick brings the interface up from the configuration text (falling back to the
// userspace wireguard-go where the kernel has no WireGuard) and takes it down again. The
// interface is named after the tunnel name given at initialize.
//
// Stages: "disconnected" while there is no interface, "connecting" while it exists without a
// completed handshake, "connected" once a handshake has completed. start() provokes the first
// handshake at once and completes only when it has happened; a server that does not answer
// within the answer wait fails the start, and the tunnel is taken down again. Changes are
// reported when start and stop change the stage and whenever linkChanged() says the system's
// links changed; nothing is polled.
//
// The configuration's DNS servers go to the tunnel's link through systemd-resolved where it
// runs (all names resolved there while the tunnel is up), else through resolvconf. Once the
// interface is gone (dropped, or taken down) whatever wg-quick left in the system is removed:
// its policy-routing rules, its nft tables and its resolvconf entry.
//
// The configuration text only ever lives in a file that nobody but root can read, for the one
// wg-quick run that needs it. Configurations with script hooks (PreUp, PostUp, PreDown,
// PostDown) are refused: they would run as root.
class WgQuickTunnel : public TunnelComponent {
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
        // How long start() waits for the server's first answer.
        std::chrono::milliseconds answerWait{10000};
        // How often it looks for that answer meanwhile.
        std::chrono::milliseconds handshakeCheck{20};
    };

    WgQuickTunnel(Tools tools, Timings timings, QObject* parent = nullptr);
    explicit WgQuickTunnel(Tools tools, QObject* parent = nullptr)
        : WgQuickTunnel(std::move(tools), Timings(), parent) {}
    // The tools found in the system directories.
    static Tools systemTools();

    QCoro::Task<> initialize(QString tunnelName) override;
    QCoro::Task<> start(QString config) override;
    QCoro::Task<> stop() override;
    QCoro::Task<std::optional<Stage>> stage() override;

    // The index of the network interface of this name, 0 when there is none (tests replace it).
    std::function<int(const QString&)> interfaceIndex;

    // True for a name that can be an interface's: 1 to 15 of letters, digits and "_=+.-".
    static bool isTunnelName(const QString& name);

public slots:
    // The system's links changed: looks at the stage again and reports a change.
    void linkChanged();

private:
    void requireInitialized() const;
    QCoro::Task<QString> currentStage();
    void reportStage(const QString& code);
    QCoro::Task<> refreshStage();
    QCoro::Task<> wgQuick(QString verb, QString config);
    QCoro::Task<> applyDns(QStringList values);
    QCoro::Task<> provokeHandshake();
    QCoro::Task<bool> handshakeSeen();
    QCoro::Task<> awaitAnswer(QString endpoint);
    QCoro::Task<> takeDown();
    QCoro::Task<> removeLeftovers();

    Tools tools_;
    Timings timings_;
    QString interface_;
    QString config_;        // the running tunnel's configuration, kept for taking it down
    QString routingTable_;  // wg-quick's routing table (= its fwmark) for that tunnel
    bool usedResolvconf_ = false;
    int handshakeSeenOn_ = 0;  // interface index on which a handshake was seen
    std::optional<Stage> reported_;
};

}  // namespace norvane
