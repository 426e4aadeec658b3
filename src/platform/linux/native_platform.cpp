#include "platform/desktop_url_launcher.h"
#include "platform/keychain_secure_store.h"
#include "platform/linux/desktop_notifier.h"
#include "platform/linux/helper_tunnel_component.h"
#include "platform/linux/secret_service_probe.h"
#include "platform/linux/sodium_data_protection.h"
#include "platform/platform.h"
#include "platform/process_command_runner.h"
#include "platform/process_exit.h"
#include "platform/system_tray_icon.h"

namespace norvane {

Platform makeNativePlatform() {
    Platform platform;
    platform.secureStore = std::make_unique<KeychainSecureStore>(
        QStringLiteral("norvane"),
        [] { return explainSecretServiceFailure(QDBusConnection::sessionBus()); });
    platform.dataProtection = std::make_unique<SodiumDataProtection>(*platform.secureStore);
    platform.urlLauncher = std::make_unique<DesktopUrlLauncher>();
    platform.clock = std::make_unique<SystemClock>();
    platform.commandRunner = std::make_unique<ProcessCommandRunner>();
    // The tunnel and its kill switch belong to the privileged helper, also for a client that
    // runs as root: the helper alone makes and removes them, so there is no rule tool here.
    platform.tunnel = std::make_unique<HelperTunnelComponent>(QDBusConnection::systemBus());
    platform.tray = std::make_unique<SystemTrayIcon>();
    platform.notifier = std::make_unique<DesktopNotifier>(QDBusConnection::sessionBus());
    platform.processExit = std::make_unique<ApplicationExit>();
    return platform;
}

}  // namespace norvane
