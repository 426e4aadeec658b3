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

QCoro::Task<> runStartup(StartupRoot root) {
    // The clearing goes first in the kill switch's queue of rule changes, so nothing the user
    // starts can interleave with it; the interface comes up meanwhile.
    auto clearing = clearLeftoverRules();
    co_await root.run();
    appWindow().onCloseRequested(closeMainWindow);
    // The window, and with it the Connect button, shows only once the rules are gone, and only
    // with the screen it starts on.
    co_await std::move(clearing);
    co_await root.decided();
    appWindow().whenReady([] { appWindow().show(); });

    // Nothing on the first screen needs the tray.
    co_await root.drawn();
    co_await initSystemTray();
    // A connection restored before the tray came up was watched without it.
    if (KillSwitch::exists() && VpnService::killSwitch().monitoring())
        co_await updateTrayIcon(true);
}

}  // namespace norvane
