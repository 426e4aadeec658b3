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
#include "platform/threaded_secure_store.h"

namespace norvane {

Platform makeNativePlatform() {
    Platform platform;
    // The Secret Service's client library costs more to load and to open its encrypted session
    // than the first screen costs to draw, and that screen waits on a read of it: the store runs
    // on a thread of its own. QtKeychain queues all of a process's jobs on the thread of its
    // first job, so nothing else may use it from another thread.
    platform.secureStore = std::make_unique<ThreadedSecureStore>([] {
        return std::make_unique<KeychainSecureStore>(QStringLiteral("norvane"), [] {
            return explainSecretServiceFailure(QDBusConnection::sessionBus());
        });
    });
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
