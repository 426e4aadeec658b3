#include "services/vpn_service.h"

#include "build_settings.h"
#include "core/async.h"
#include "core/log.h"
#include "core/timings.h"
#include "platform/platform.h"
#include "platform/rule_tool.h"

#include <QCoroTimer>
#include <QHash>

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

QStringList allowList() {
    QStringList addresses;
    for (const char* address : settings::kKillSwitchAllow) addresses.append(QLatin1String(address));
    return addresses;
}

bool monitorDisarmed() { return !VpnService::_monitoring || VpnService::_userDisconnected; }

QCoro::Task<> monitorLoop() {
    for (;;) {
        co_await QCoro::sleepFor(timings().monitorInterval);
        if (monitorDisarmed()) co_return;
        const QString status = co_await VpnService::getStatus();
        if (VpnService::isConnectedStatus(status)) continue;
        // A disconnect that came while the status query was out has cleared the rules already;
        // engaging now would cut the user off after they chose to disconnect.
        if (monitorDisarmed()) co_return;
        logLine(QStringLiteral("VPN dropped unexpectedly - enabling kill switch"));
        co_await VpnService::blockTraffic();
        VpnService::_monitoring = false;
        co_return;
    }
}

}  // namespace

QCoro::Task<> VpnService::init() {
    if (_initialized) co_return;
    co_await wireguard().initialize(QString::fromLatin1(settings::kTunnelName));
    _initialized = true;
}

QCoro::Task<> VpnService::connect(QString config) {
    co_await init();
    co_await wireguard().start(config);
    _startKillSwitchMonitor();
}

QCoro::Task<> VpnService::disconnect() {
    co_await init();
    _userDisconnected = true;
    _monitoring = false;
    co_await unblockTraffic();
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
    return stream;
}

bool VpnService::isConnectedStatus(const QString& statusText) {
    const QString lower = statusText.toLower();
    return lower == QLatin1String("vpnstage.connected") || lower == QLatin1String("connected");
}

bool VpnService::killSwitchEngaged() { return false; }

QCoro::Task<> VpnService::blockTraffic() {
    RuleTool& rules = Seam<RuleTool>::get();
    for (const QString& address : allowList()) co_await rules.addAllowRule(address);
    co_await rules.addBlockRule();
    logLine(QStringLiteral("Kill switch enabled"));
}

QCoro::Task<> VpnService::unblockTraffic() {
    RuleTool& rules = Seam<RuleTool>::get();
    QStringList names{QString::fromLatin1(kBlockRuleName)};
    for (const QString& address : allowList()) names.append(allowRuleName(address));
    for (const QString& name : names) {
        const CommandResult result = co_await rules.deleteRule(name);
        logLine(QStringLiteral("Delete %1: exit=%2 out=%3 err=%4")
                    .arg(name, QString::number(result.exitCode), result.standardOutput,
                         result.standardError));
    }
    logLine(QStringLiteral("Kill switch cleared"));
}

void VpnService::_startKillSwitchMonitor() {
    _monitoring = true;
    _userDisconnected = false;
    detach(monitorLoop());
}

}  // namespace norvane
