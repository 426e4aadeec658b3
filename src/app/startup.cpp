#include "app/startup.h"

#include "app/system_tray.h"
#include "core/errors.h"
#include "core/log.h"
#include "platform/window_control.h"
#include "services/kill_switch.h"

namespace norvane {
namespace {
QCoro::Task<> clearLeftoverRules(KillSwitch& killSwitch) {
    try {
        co_await killSwitch.clearLeftovers();
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Startup unblock error: ") + errorText(error));
    }
}
}  // namespace

QCoro::Task<> runStartup(StartupRoot root) {
    // The clearing goes first in the kill switch's queue of rule changes, so nothing the user
    // starts can interleave with it; the interface comes up meanwhile.
    auto clearing = clearLeftoverRules(root.killSwitch);
    co_await root.run();
    SystemTray& tray = root.tray;
    root.window.onCloseRequested([&tray] { tray.closeMainWindow(); });
    // The window, and with it the Connect button, shows only once the rules are gone, and only
    // with the screen it starts on.
    co_await std::move(clearing);
    co_await root.decided();
    WindowControl& window = root.window;
    window.whenReady([&window] { window.show(); });
    // Nothing on the first screen needs the tray.
    co_await root.drawn();
    co_await tray.initSystemTray();
}

}  // namespace norvane
