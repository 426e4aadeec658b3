/*
 * Builds the Windows set of platform services and answers the platform questions asked outside it:
 * where the log file goes, what state the privileged helper is in, and whether starting at login
 * can be set. Firewall rules and the tunnel both go to norvane-service.exe over its named pipe,
 * each through a ServiceClient of its own. Secrets go to the keychain store, and data protection
 * goes to the current user's DPAPI scope.
 */
#include "core/errors.h"
#include "core/log.h"
#include "helper/windows/service_protocol.h"
#include "platform/autostart.h"
#include "platform/desktop_url_launcher.h"
#include "platform/keychain_secure_store.h"
#include "platform/platform.h"
#include "platform/privileged_helper_state.h"
#include "platform/process_command_runner.h"
#include "platform/process_exit.h"
#include "platform/system_tray_icon.h"
#include "platform/windows/dpapi_win32.h"
#include "platform/windows/service_client.h"
#include "platform/windows/service_control.h"
#include "platform/windows/service_rule_tool.h"
#include "platform/windows/service_tunnel_component.h"
#include "platform/windows/windows_data_protection.h"

#include <QStandardPaths>

namespace norvane {

Platform makeNativePlatform() {
    Platform platform;
    platform.secureStore = std::make_unique<KeychainSecureStore>(QStringLiteral("norvane"));
    platform.dataProtection =
        std::make_unique<WindowsDataProtection>(win32::protectForUser, win32::unprotectForUser);
    platform.urlLauncher = std::make_unique<DesktopUrlLauncher>();
    platform.clock = std::make_unique<SystemClock>();
    platform.commandRunner = std::make_unique<ProcessCommandRunner>();
    // The tunnel and the kill switch are norvane-service.exe's: both talk to it over its pipe.
    auto serviceClient = [] {
        return std::make_unique<ServiceClient>(QString::fromLatin1(service::kPipeName),
                                               win32::makeSystemServiceControl());
    };
    platform.ruleTool = std::make_unique<ServiceRuleTool>(serviceClient());
    platform.tunnel = std::make_unique<ServiceTunnelComponent>(serviceClient());
    auto tray = std::make_unique<SystemTrayIcon>();
    // The notifier keeps a reference to the tray icon. Moving the unique_ptr into platform.tray
    // below does not move the icon itself, so the reference stays good while platform.tray holds
    // it.
    platform.notifier = std::make_unique<TrayMessageNotifier>(*tray);
    platform.tray = std::move(tray);
    platform.processExit = std::make_unique<ApplicationExit>();
    return platform;
}

QString defaultLogFilePath() {
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
           QStringLiteral("/logs/norvane.log");
}

// Only asks the Service Control Manager and never starts the service. A SystemError, or any other
// std::exception, becomes "unknown" followed by its message.
QString privilegedHelperState() {
    try {
        switch (win32::makeSystemServiceControl()->state()) {
            case win32::ServiceAvailability::Missing:
                return QStringLiteral("norvane-service not installed");
            case win32::ServiceAvailability::Stopped:
                return QStringLiteral("norvane-service stopped (started on demand)");
            case win32::ServiceAvailability::Starting:
                return QStringLiteral("norvane-service starting");
            case win32::ServiceAvailability::Running:
                return QStringLiteral("norvane-service running");
        }
    } catch (const std::exception& error) {
        return QStringLiteral("norvane-service unknown: ") + QString::fromUtf8(error.what());
    }
    // Reached only for a value outside the four cases, since the switch has no default.
    return QStringLiteral("norvane-service unknown");
}

void setAutostart(bool, const QString&) {
    throw Error(QStringLiteral("Starting at login is not available on Windows yet"));
}

}  // namespace norvane
