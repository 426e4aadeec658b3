#pragma once

#include <QCoroTask>

#include <functional>

namespace norvane {

class KillSwitch;
class SystemTray;
class WindowControl;

// What the start-up brings up, in the order it needs them.
struct StartupRoot {
    // Loads the user interface, its window hidden.
    std::function<QCoro::Task<>()> run;
    // Resolves once the start screen has decided what to show and built it.
    std::function<QCoro::Task<>()> decided;
    // Resolves once the shown window's first frame is out.
    std::function<QCoro::Task<>()> drawn;
    KillSwitch& killSwitch;
    SystemTray& tray;
    WindowControl& window;
};

// Brings the client up once the toolkit is ready, the platform installed, the kill switch made
// and the start screen's reads started: starts clearing kill-switch rules left by an earlier run
// (only those the rule tool reports; a failure is logged as "Startup unblock error: {error}" and
// the start goes on), runs the root while that runs, and shows the main window once the clearing
// has ended and the start screen has decided, so that its first frame is the first screen. The
// tray comes up after that frame (a connection restored meanwhile gives it its connected form).
// From then on, closing the main window goes through closeMainWindow(). Never fails.
QCoro::Task<> runStartup(StartupRoot root);

}  // namespace norvane
