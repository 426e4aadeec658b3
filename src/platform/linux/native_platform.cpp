#include "platform/desktop_url_launcher.h"
#include "platform/keychain_secure_store.h"
#include "platform/linux/desktop_notifier.h"
#include "platform/linux/helper_rule_tool.h"
#include "platform/linux/helper_tunnel_component.h"
#include "platform/linux/link_monitor.h"
#include "platform/linux/nft_rule_tool.h"
#include "platform/linux/secret_service_probe.h"
#include "platform/linux/sodium_data_protection.h"
#include "platform/linux/system_tool.h"
#include "platform/linux/wg_quick_tunnel.h"
#include "platform/platform.h"
#include "platform/process_command_runner.h"
#include "platform/process_exit.h"
#include "platform/system_tray_icon.h"

#include <unistd.h>

namespace norvane {

void installNativePlatform() {
    auto* secureStore = Seam<SecureStore>::install(std::make_unique<KeychainSecureStore>(
        QStringLiteral("norvane"),
        [] { return explainSecretServiceFailure(QDBusConnection::sessionBus()); }));
    Seam<DataProtection>::install(std::make_unique<SodiumDataProtection>(*secureStore));
    Seam<UrlLauncher>::install(std::make_unique<DesktopUrlLauncher>());
    Seam<Clock>::install(std::make_unique<SystemClock>());
    Seam<CommandRunner>::install(std::make_unique<ProcessCommandRunner>());

    // The privileged work belongs to the helper. Only a client that is root itself and finds
    // no helper (a developer's build) does it on its own.
    const QDBusConnection bus = QDBusConnection::systemBus();
    if (geteuid() == 0 && !HelperClient(bus).isReachable()) {
        Seam<RuleTool>::install(std::make_unique<NftRuleTool>(systemTool(QStringLiteral("nft"))));
        auto* tunnel = Seam<TunnelComponent>::install(
            std::make_unique<WgQuickTunnel>(WgQuickTunnel::systemTools()));
        auto* links = new LinkMonitor(tunnel);
        QObject::connect(links, &LinkMonitor::linksChanged, tunnel, &WgQuickTunnel::linkChanged);
    } else {
        Seam<RuleTool>::install(std::make_unique<HelperRuleTool>(bus));
        Seam<TunnelComponent>::install(std::make_unique<HelperTunnelComponent>(bus));
    }
    Seam<Tray>::install(std::make_unique<SystemTrayIcon>());
    Seam<Notifier>::install(std::make_unique<DesktopNotifier>(QDBusConnection::sessionBus()));
    Seam<ProcessExit>::install(std::make_unique<ApplicationExit>());
}

}  // namespace norvane
