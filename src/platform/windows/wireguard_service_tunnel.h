#pragma once

#include "platform/polled_tunnel_component.h"
#include "platform/windows/tunnel_service_host.h"

#include <memory>

namespace norvane {

// The tunnel component on Windows: the WireGuard tunnel service. "start" writes the
// configuration to a protected file named after the tunnel and installs the service with
// `wireguard.exe /installtunnelservice`; "stop" removes it with `/uninstalltunnelservice` and
// deletes the file. The stage comes from the service's state in the Service Control Manager:
// no service or stopped is "disconnected", start pending "connecting", running "connected",
// stop pending "disconnecting". Needs administrator rights; without them requests fail with a
// text that contains "permission". Configurations with script hooks are refused.
class WireGuardServiceTunnel : public PolledTunnelComponent {
    Q_OBJECT
public:
    explicit WireGuardServiceTunnel(std::unique_ptr<win32::TunnelServiceHost> host,
                                    QObject* parent = nullptr);

protected:
    QCoro::Task<> prepare(QString tunnelName) override;
    bool isInitialized() const override { return !tunnel_.isEmpty(); }
    QCoro::Task<> bringUp(QString config) override;
    QCoro::Task<> takeDown() override;
    QCoro::Task<QString> currentStage() override;

private:
    QCoro::Task<> wireguard(QStringList arguments);
    win32::ServiceState serviceState();
    void requireAdministrator();

    std::unique_ptr<win32::TunnelServiceHost> host_;
    QString tunnel_;
    QString program_;     // wireguard.exe
    QString configPath_;  // the protected copy of the running tunnel's configuration
};

}  // namespace norvane
