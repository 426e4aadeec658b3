#include "services/vpn_service.h"

#include "build_settings.h"
#include "platform/platform.h"
#include "platform/tunnel_config.h"
#include "services/kill_switch.h"

#include <QHash>
#include <QPointer>

namespace norvane {
namespace {

using Stage = TunnelComponent::Stage;

// The status text of a stage: "VpnStage." followed by the stage's name.
QString statusText(Stage stage) {
    static const QHash<Stage, QString> kNames{
        {Stage::Connected, QStringLiteral("connected")},
        {Stage::Connecting, QStringLiteral("connecting")},
        {Stage::Disconnecting, QStringLiteral("disconnecting")},
        {Stage::Disconnected, QStringLiteral("disconnected")},
        {Stage::WaitingConnection, QStringLiteral("waitingConnection")},
        {Stage::Authenticating, QStringLiteral("authenticating")},
        {Stage::Reconnect, QStringLiteral("reconnect")},
        {Stage::NoConnection, QStringLiteral("noConnection")},
        {Stage::Preparing, QStringLiteral("preparing")},
        {Stage::Denied, QStringLiteral("denied")},
        {Stage::Exiting, QStringLiteral("exiting")},
    };
    return QStringLiteral("VpnStage.") + kNames.value(stage);
}

// A stage query: no answer or an unknown stage means the tunnel is down.
QString queriedStatus(std::optional<Stage> stage) {
    if (!stage || *stage == Stage::Unknown) return statusText(Stage::Disconnected);
    return statusText(*stage);
}

// A stage event: a refusal reads as disconnected, an unknown stage as no connection.
QString reportedStatus(Stage stage) {
    if (stage == Stage::Denied) return statusText(Stage::Disconnected);
    if (stage == Stage::Unknown) return statusText(Stage::NoConnection);
    return statusText(stage);
}

TunnelComponent& wireguard() { return Seam<TunnelComponent>::get(); }

}  // namespace

QCoro::Task<> VpnService::init() {
    if (_initialized) co_return;
    co_await wireguard().initialize(QString::fromLatin1(settings::kTunnelName));
    _initialized = true;
}

QCoro::Task<> VpnService::connect(QString config) {
    co_await init();
    config = canonicalTunnelConfig(config);  // refused here with the text every platform gives
    QPointer<KillSwitch> killSwitch(&KillSwitch::current());
    const quint64 disconnects = killSwitch->disconnects();
    // The tunnel is about to be replaced; the stages it reports on the way are not a drop.
    killSwitch->pause();
    co_await wireguard().start(config);
    if (!killSwitch) co_return;
    if (killSwitch->engagedOrEngaging()) co_await killSwitch->clear();
    if (!killSwitch) co_return;
    if (killSwitch->disconnects() != disconnects) {
        // A disconnect came while the tunnel was coming up and has the last word: whatever
        // order the component saw the two requests in, the tunnel ends down and unwatched.
        co_await wireguard().stop();
        co_return;
    }
    killSwitch->arm();
}

QCoro::Task<> VpnService::disconnect() {
    co_await init();
    KillSwitch& killSwitch = KillSwitch::current();
    killSwitch.disarm();
    co_await killSwitch.clear();
    co_await wireguard().stop();
}

QCoro::Task<QString> VpnService::getStatus() {
    co_await init();
    const std::optional<Stage> stage = co_await wireguard().stage();
    co_return queriedStatus(stage);
}

std::unique_ptr<StatusStream> VpnService::statusStream() {
    auto stream = std::make_unique<StatusStream>();
    StatusStream* target = stream.get();
    TunnelComponent& component = wireguard();
    QObject::connect(&component, &TunnelComponent::stageChanged, target,
                     [target](Stage stage) { emit target->status(reportedStatus(stage)); });
    QObject::connect(&component, &TunnelComponent::stageFailed, target, &StatusStream::failed);
    if (KillSwitch::exists()) {
        QObject::connect(&KillSwitch::current(), &KillSwitch::engagedChanged, target,
                         &StatusStream::killSwitchChanged);
    }
    return stream;
}

bool VpnService::isConnectedStatus(const QString& statusText) {
    const QString lower = statusText.toLower();
    return lower == QLatin1String("vpnstage.connected") || lower == QLatin1String("connected");
}

KillSwitch& VpnService::killSwitch() { return KillSwitch::current(); }

bool VpnService::killSwitchEngaged() {
    return KillSwitch::exists() && KillSwitch::current().engaged();
}

bool VpnService::_monitoring() {
    return KillSwitch::exists() && KillSwitch::current().monitoring();
}

bool VpnService::_userDisconnected() {
    return KillSwitch::exists() && KillSwitch::current().userDisconnected();
}

QCoro::Task<> VpnService::blockTraffic() { co_await KillSwitch::current().engage(); }

QCoro::Task<> VpnService::unblockTraffic() { co_await KillSwitch::current().clear(); }

void VpnService::_startKillSwitchMonitor() { KillSwitch::current().arm(); }

}  // namespace norvane
