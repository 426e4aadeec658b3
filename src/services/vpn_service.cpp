#include "services/vpn_service.h"

#include "build_settings.h"
#include "platform/tunnel_config.h"
#include "services/kill_switch.h"
#include "services/tunnel_status.h"

#include <QPointer>

namespace norvane {

VpnService::VpnService(TunnelComponent& tunnel, KillSwitch& killSwitch)
    : tunnel_(tunnel), killSwitch_(killSwitch) {}

QCoro::Task<> VpnService::init() {
    if (initialized_) co_return;
    co_await tunnel_.initialize(QString::fromLatin1(settings::kTunnelName));
    initialized_ = true;
}

QCoro::Task<> VpnService::connect(QString config) {
    co_await init();
    config = canonicalTunnelConfig(config);  // refused here with the text every platform gives
    QPointer<KillSwitch> killSwitch(&killSwitch_);
    const quint64 disconnects = killSwitch->disconnects();
    // The tunnel is about to be replaced; the stages it reports on the way are not a drop.
    killSwitch->pause();
    co_await tunnel_.start(config);
    if (!killSwitch) co_return;
    // A held kill switch went with the tunnel that the start replaced.
    if (!killSwitch->isHeld() && killSwitch->engagedOrEngaging()) co_await killSwitch->clear();
    if (!killSwitch) co_return;
    if (killSwitch->disconnects() != disconnects) {
        // A disconnect came while the tunnel was coming up and has the last word: whatever
        // order the component saw the two requests in, the tunnel ends down and unwatched.
        co_await tunnel_.stop();
        throw ConnectCancelled(clientError(QStringLiteral("Disconnected while connecting")).text());
    }
    killSwitch->arm();
}

QCoro::Task<> VpnService::disconnect() {
    co_await init();
    killSwitch_.disarm();
    co_await killSwitch_.clear();
    co_await tunnel_.stop();
}

QCoro::Task<TunnelComponent::Stage> VpnService::getStage() {
    co_await init();
    co_return tunnelstatus::queriedStage(co_await tunnel_.stage());
}

QCoro::Task<QString> VpnService::getStatus() {
    co_return tunnelstatus::statusText(co_await getStage());
}

std::unique_ptr<StatusStream> VpnService::statusStream() {
    auto stream = std::make_unique<StatusStream>();
    StatusStream* target = stream.get();
    QObject::connect(&tunnel_, &TunnelComponent::stageChanged, target,
                     [target](TunnelComponent::Stage stage) {
                         emit target->status(tunnelstatus::reportedStatus(stage));
                     });
    QObject::connect(&tunnel_, &TunnelComponent::stageFailed, target, &StatusStream::failed);
    QObject::connect(&killSwitch_, &KillSwitch::engagedChanged, target,
                     &StatusStream::killSwitchChanged);
    return stream;
}

bool VpnService::isConnectedStatus(const QString& statusText) {
    return tunnelstatus::isConnectedStatus(statusText);
}

bool VpnService::killSwitchEngaged() const { return killSwitch_.engaged(); }

bool VpnService::_monitoring() const { return killSwitch_.monitoring(); }

bool VpnService::_userDisconnected() const { return killSwitch_.userDisconnected(); }

QCoro::Task<> VpnService::blockTraffic() { co_await killSwitch_.engage(); }

QCoro::Task<> VpnService::unblockTraffic() { co_await killSwitch_.clear(); }

void VpnService::_startKillSwitchMonitor() { killSwitch_.arm(); }

}  // namespace norvane
