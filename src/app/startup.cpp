#include "app/startup.h"

#include "app/app_window.h"
#include "app/system_tray.h"
#include "core/errors.h"
#include "core/log.h"
#include "services/kill_switch.h"
#include "services/vpn_service.h"

namespace norvane {

namespace {
QCoro::Task<> clearLeftoverRules() {
    try {
        co_await VpnService::killSwitch().clearLeftovers();
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Startup unblock error: ") + errorText(error));
    }
}
}  // namespace

QCoro::Task<> runStartup(std::function<void()> runRoot) {
    // The clearing goes first in the kill switch's queue of rule changes, so nothing the user
    // starts can interleave with it; the tray and the interface come up meanwhile.
    auto clearing = clearLeftoverRules();
    co_await initSystemTray();
    runRoot();
    appWindow().onCloseRequested(closeMainWindow);
    // The window, and with it the Connect button, shows only once the rules are gone.
    co_await std::move(clearing);
    appWindow().whenReady([] { appWindow().show(); });
}

}  // namespace norvane
