#pragma once

#include "platform/tunnel_component.h"
#include "platform/windows/service_client.h"

#include <memory>

namespace norvane {

// The tunnel component on Windows: every request goes to norvane-service.exe, which owns
// WireGuard's tunnel service; its stage changes arrive as the service pushes them (nothing is
// polled). "start" completes once the server has answered. A connection to the service that ends
// while a tunnel is meant to be up (from a successful start until the next stop) is reported at
// once as the stage Unknown, so whoever watches the tunnel asks again.
class ServiceTunnelComponent : public TunnelComponent {
    Q_OBJECT
public:
    explicit ServiceTunnelComponent(std::unique_ptr<ServiceClient> service,
                                    QObject* parent = nullptr);

    // The service runs one tunnel, named by the build: any other name is refused.
    QCoro::Task<> initialize(QString tunnelName) override;
    QCoro::Task<> start(QString config) override;
    QCoro::Task<> stop() override;
    QCoro::Task<std::optional<Stage>> stage() override;

private:
    void requireInitialized() const;

    std::unique_ptr<ServiceClient> service_;
    bool initialized_ = false;
    bool meantUp_ = false;
};

}  // namespace norvane
