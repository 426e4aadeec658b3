#include "services/vpn_service.h"

#include "build_settings.h"
#include "core/async.h"
#include "core/log.h"
#include "core/timings.h"
#include "platform/platform.h"
#include "platform/rule_tool.h"

#include <QCoroTimer>

namespace norvane {
namespace {

struct Stage {
    const char* name;  // as in the status text "VpnStage.{name}"
    const char* code;  // as the component reports it
};

// Matched in this order.
constexpr Stage kStages[] = {
    {"connected", "connected"},
    {"connecting", "connecting"},
    {"disconnecting", "disconnecting"},
    {"disconnected", "disconnected"},
    {"waitingConnection", "wait_connection"},
    {"authenticating", "authenticating"},
    {"reconnect", "reconnect"},
    {"noConnection", "no_connection"},
    {"preparing", "prepare"},
    {"denied", "denied"},
    {"exiting", "exiting"},
};
constexpr const Stage& kDisconnected = kStages[3];
constexpr const Stage& kNoConnection = kStages[7];

QString statusText(const Stage& stage) {
    return QStringLiteral("VpnStage.") + QLatin1String(stage.name);
}

const Stage* stageWithCode(const QString& code) {
    for (const Stage& stage : kStages) {
        if (code == QLatin1String(stage.code)) return &stage;
    }
    return nullptr;
}

// A "stage" answer: nothing or an unknown code means the tunnel is down.
QString queriedStatus(const std::optional<QString>& code) {
    const Stage* stage = code ? stageWithCode(*code) : nullptr;
    return statusText(stage ? *stage : kDisconnected);
}

// A stage event: a refusal reads as disconnected, an unknown code as no connection.
QString reportedStatus(const QString& code) {
    if (code == QLatin1String("denied")) return statusText(kDisconnected);
    const Stage* stage = stageWithCode(code);
    return statusText(stage ? *stage : kNoConnection);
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
    TunnelComponent::Arguments arguments{
        {QStringLiteral("localizedDescription"), QString::fromLatin1(settings::kTunnelName)},
        {QStringLiteral("win32ServiceName"), QString::fromLatin1(settings::kTunnelName)}};
    co_await wireguard().request(QStringLiteral("initialize"), arguments);
    _initialized = true;
}

QCoro::Task<> VpnService::connect(QString config) {
    co_await init();
    TunnelComponent::Arguments arguments{{QStringLiteral("serverAddress"), QString()},
                                         {QStringLiteral("wgQuickConfig"), config},
                                         {QStringLiteral("providerBundleIdentifier"),
                                          QString::fromLatin1(settings::kProviderBundleId)}};
    co_await wireguard().request(QStringLiteral("start"), arguments);
    _startKillSwitchMonitor();
}

QCoro::Task<> VpnService::disconnect() {
    co_await init();
    _userDisconnected = true;
    _monitoring = false;
    co_await unblockTraffic();
    const TunnelComponent::Arguments none;
    co_await wireguard().request(QStringLiteral("stop"), none);
}

QCoro::Task<QString> VpnService::getStatus() {
    co_await init();
    const TunnelComponent::Arguments none;
    const std::optional<QString> code = co_await wireguard().request(QStringLiteral("stage"), none);
    co_return queriedStatus(code);
}

std::unique_ptr<StatusStream> VpnService::statusStream() {
    auto stream = std::make_unique<StatusStream>();
    StatusStream* target = stream.get();
    TunnelComponent& component = wireguard();
    QObject::connect(&component, &TunnelComponent::stageReported, target,
                     [target](const QString& code) { emit target->status(reportedStatus(code)); });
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
