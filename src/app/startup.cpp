#include "app/startup.h"

#include "app/app_window.h"
#include "app/system_tray.h"
#include "core/errors.h"
#include "core/log.h"
#include "services/vpn_service.h"

namespace norvane {

QCoro::Task<> runStartup(std::function<void()> runRoot) {
    try {
        co_await VpnService::unblockTraffic();
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Startup unblock error: ") + errorText(error));
    }
    co_await initSystemTray();
    runRoot();
    appWindow().onCloseRequested(closeMainWindow);
    appWindow().whenReady([] { appWindow().show(); });
}

}  // namespace norvane
