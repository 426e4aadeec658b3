#include "platform/desktop_url_launcher.h"
#include "platform/keychain_secure_store.h"
#include "platform/linux/helper_tunnel_component.h"
#include "platform/linux/sodium_data_protection.h"
#include "platform/platform.h"
#include "platform/process_command_runner.h"
#include "platform/process_exit.h"
#include "platform/system_tray_icon.h"

namespace norvane {

void installNativePlatform() {
    auto* secureStore = Seam<SecureStore>::install(
        std::make_unique<KeychainSecureStore>(QStringLiteral("norvane")));
    Seam<DataProtection>::install(std::make_unique<SodiumDataProtection>(*secureStore));
    Seam<UrlLauncher>::install(std::make_unique<DesktopUrlLauncher>());
    Seam<Clock>::install(std::make_unique<SystemClock>());
    Seam<CommandRunner>::install(std::make_unique<ProcessCommandRunner>());
    // The tunnel and its kill switch belong to the privileged helper, also for a client that
    // runs as root: the helper alone makes and removes them, so there is no rule tool here.
    Seam<TunnelComponent>::install(
        std::make_unique<HelperTunnelComponent>(QDBusConnection::systemBus()));
    Seam<Tray>::install(std::make_unique<SystemTrayIcon>());
    Seam<ProcessExit>::install(std::make_unique<ApplicationExit>());
}

}  // namespace norvane
