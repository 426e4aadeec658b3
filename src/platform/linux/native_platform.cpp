#include "platform/desktop_url_launcher.h"
#include "platform/keychain_secure_store.h"
#include "platform/linux/nft_rule_tool.h"
#include "platform/linux/sodium_data_protection.h"
#include "platform/linux/wg_quick_tunnel.h"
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
    const PrivilegedCommands privileged = PrivilegedCommands::forThisProcess();
    Seam<RuleTool>::install(
        std::make_unique<NftRuleTool>(systemTool(QStringLiteral("nft")), privileged));
    Seam<TunnelComponent>::install(
        std::make_unique<WgQuickTunnel>(privileged, WgQuickTunnel::systemTools()));
    Seam<Tray>::install(std::make_unique<SystemTrayIcon>());
    Seam<ProcessExit>::install(std::make_unique<ApplicationExit>());
}

}  // namespace norvane
