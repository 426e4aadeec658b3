#include "platform/linux/helper_tunnel_component.h"

#include "core/async.h"
#include "core/log.h"

#include <QPointer>

namespace norvane {

HelperTunnelComponent::HelperTunnelComponent(QDBusConnection bus, QObject* parent)
    : TunnelComponent(parent), helper_(std::move(bus)), killSwitch_(helper_) {
    connect(&helper_, &HelperClient::statusChanged, this, &HelperTunnelComponent::follow);
    connect(&helper_, &HelperClient::helperLeft, this, [this] {
        // The helper that ran the tunnel is gone (ended, or being replaced).
        if (meantUp_) emit stageChanged(Stage::Unknown);
    });
    connect(&helper_, &HelperClient::helperBack, this, [this] { detach(askAgain()); });
}

QCoro::Task<> HelperTunnelComponent::initialize(QString) { co_return; }

QCoro::Task<> HelperTunnelComponent::start(QString config) {
    QPointer<HelperTunnelComponent> self(this);
    meantUp_ = false;
    co_await helper_.connectTunnel(config);
    if (self) meantUp_ = true;
}

QCoro::Task<> HelperTunnelComponent::stop() {
    meantUp_ = false;
    // The kill switch's deletions were told at its clear; any left to this call go to the log.
    const QList<RuleOutcome> outcomes = co_await helper_.disconnect();
    Q_UNUSED(outcomes);
}

QCoro::Task<std::optional<TunnelComponent::Stage>> HelperTunnelComponent::stage() {
    QPointer<HelperTunnelComponent> self(this);
    const HelperClient::Status status = co_await helper_.status();
    if (self) killSwitch_.setEngaged(status.killSwitchEngaged);
    if (status.state.isEmpty()) co_return std::nullopt;
    co_return std::optional<Stage>(stageFromCode(status.state));
}

void HelperTunnelComponent::follow(const HelperClient::Status& status) {
    killSwitch_.setEngaged(status.killSwitchEngaged);
    emit stageChanged(stageFromCode(status.state));
}

QCoro::Task<> HelperTunnelComponent::askAgain() {
    QPointer<HelperTunnelComponent> self(this);
    try {
        // Asking is what makes the helper send this client its changes again.
        const HelperClient::Status status = co_await helper_.status();
        if (self) follow(status);
    } catch (const std::exception& error) {
        if (self) emit stageFailed(errorText(error));
    }
}

}  // namespace norvane
