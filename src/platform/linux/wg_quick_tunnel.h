#pragma once

#include "platform/linux/privileged_commands.h"
#include "platform/polled_tunnel_component.h"

#include <functional>

namespace norvane {

// The tunnel component on Linux: wg-quick brings the interface up from the configuration text
// (falling back to the userspace wireguard-go where the kernel has no WireGuard) and takes it
// down again. The interface is named after the tunnel name given at "initialize".
//
// Stages: "disconnected" while there is no interface, "connecting" while it exists without a
// completed handshake, "connected" once a handshake has completed. Right after it is up the
// component provokes the first handshake, so a reachable server answers within a moment.
// While a tunnel is meant to be up, or while anybody listens to stageChanged, the stage is
// polled and every change is reported.
//
// The configuration text only ever lives in a file that nobody but the user running wg-quick
// (root) can read, for the one wg-quick run that needs it. Configurations with script hooks
// (PreUp, PostUp, PreDown, PostDown) are refused: they would run as root.
class WgQuickTunnel : public PolledTunnelComponent {
    Q_OBJECT
public:
    struct Tools {
        QString env;         // /usr/bin/env
        QString wgQuick;     // wg-quick
        QString wg;          // wg
        QString resolvconf;  // empty when not installed
    };

    explicit WgQuickTunnel(PrivilegedCommands commands, Tools tools, QObject* parent = nullptr);
    // The tools found in the system directories.
    static Tools systemTools();

    // The index of the network interface of this name, 0 when there is none (tests replace it).
    std::function<int(const QString&)> interfaceIndex;

protected:
    QCoro::Task<> prepare(QString tunnelName) override;
    bool isInitialized() const override { return !interface_.isEmpty(); }
    QCoro::Task<> bringUp(QString config) override;
    QCoro::Task<> takeDown() override;
    QCoro::Task<QString> currentStage() override;

private:
    QCoro::Task<> wgQuick(QString verb, QString config);
    QCoro::Task<> provokeHandshake();

    PrivilegedCommands commands_;
    Tools tools_;
    QString interface_;
    QString config_;           // the running tunnel's configuration, kept for taking it down
    int handshakeSeenOn_ = 0;  // interface index on which a handshake was seen
};

}  // namespace norvane
