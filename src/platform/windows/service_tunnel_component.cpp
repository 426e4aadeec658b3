/*
 * Runs the tunnel through norvane-service.exe's ServiceClient. start and stop become connect and
 * disconnect requests, stage reads the status, and pushed status changes become stageChanged.
 * meantUp_ decides whether a lost connection is reported.
 */
#include "platform/windows/service_tunnel_component.h"

#include "build_settings.h"
#include "core/errors.h"

#include <QPointer>

namespace norvane {

ServiceTunnelComponent::ServiceTunnelComponent(std::unique_ptr<ServiceClient> service,
                                               QObject* parent)
    : TunnelComponent(parent), service_(std::move(service)) {
    connect(
        service_.get(), &ServiceClient::statusChanged, this,
        [this](const ServiceStatus& status) { emit stageChanged(stageFromCode(status.state)); });
    connect(service_.get(), &ServiceClient::connectionLost, this, [this] {
        if (meantUp_) emit stageChanged(Stage::Unknown);
    });
}

QCoro::Task<> ServiceTunnelComponent::initialize(QString tunnelName) {
    if (tunnelName != QLatin1String(settings::kTunnelName)) {
        throw clientError(QStringLiteral("Not a usable tunnel name: ") + tunnelName);
    }
    QPointer<ServiceTunnelComponent> self(this);
    // Reaches the service (starting it when stopped), so a missing one is named here.
    co_await service_->status();
    // Set only if the component outlived the wait and the status call did not throw, so a failed
    // first contact leaves every other method refusing.
    if (self) initialized_ = true;
}

void ServiceTunnelComponent::requireInitialized() const {
    if (!initialized_) throw clientError(QStringLiteral("The tunnel component is not initialized"));
}

QCoro::Task<> ServiceTunnelComponent::start(QString config) {
    requireInitialized();
    QPointer<ServiceTunnelComponent> self(this);
    // Cleared before the request, so a connection lost during a start, or a start that throws, is
    // not reported as Unknown.
    meantUp_ = false;
    co_await service_->connectTunnel(config);
    if (self) meantUp_ = true;
}

QCoro::Task<> ServiceTunnelComponent::stop() {
    requireInitialized();
    // Cleared before awaiting, so a connection lost while the tunnel goes down is not reported.
    meantUp_ = false;
    co_await service_->disconnectTunnel();
}

QCoro::Task<std::optional<TunnelComponent::Stage>> ServiceTunnelComponent::stage() {
    requireInitialized();
    const ServiceStatus status = co_await service_->status();
    if (status.state.isEmpty()) co_return std::nullopt;
    co_return std::optional<Stage>(stageFromCode(status.state));
}

}  // namespace norvane
