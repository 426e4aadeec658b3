#include "app/autostart.h"
#include "app/diagnostics.h"
#include "core/errors.h"
#include "core/log.h"
#include "platform/desktop_url_launcher.h"
#include "platform/keychain_secure_store.h"
#include "platform/platform.h"
#include "platform/process_command_runner.h"
#include "platform/process_exit.h"
#include "platform/system_tray_icon.h"
#include "platform/windows/dpapi_win32.h"
#include "platform/windows/netsh_rule_tool.h"
#include "platform/windows/tunnel_service_host.h"
#include "platform/windows/windows_data_protection.h"
#include "platform/windows/wireguard_service_tunnel.h"

#include <QStandardPaths>

namespace norvane {

void installNativePlatform() {
    Seam<SecureStore>::install(std::make_unique<KeychainSecureStore>(QStringLiteral("norvane")));
    Seam<DataProtection>::install(
        std::make_unique<WindowsDataProtection>(win32::protectForUser, win32::unprotectForUser));
    Seam<UrlLauncher>::install(std::make_unique<DesktopUrlLauncher>());
    Seam<Clock>::install(std::make_unique<SystemClock>());
    Seam<CommandRunner>::install(std::make_unique<ProcessCommandRunner>());
    auto host = win32::makeSystemTunnelServiceHost();
    const QString systemDirectory = QString::fromStdWString(host->systemDirectory());
    Seam<RuleTool>::install(
        std::make_unique<NetshRuleTool>(NetshRuleTool::commandShellIn(systemDirectory)));
    Seam<TunnelComponent>::install(std::make_unique<WireGuardServiceTunnel>(std::move(host)));
    auto* tray = Seam<Tray>::install(std::make_unique<SystemTrayIcon>());
    Seam<Notifier>::install(std::make_unique<TrayMessageNotifier>(*tray));
    Seam<ProcessExit>::install(std::make_unique<ApplicationExit>());
}

QString defaultLogFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/logs/norvane.log");
}

QString privilegedHelperState() { return QStringLiteral("none on this platform"); }

void setAutostart(bool, const QString&) {
    throw Error(QStringLiteral("Starting at login is not available on Windows yet"));
}

}  // namespace norvane
