#pragma once

#include <QCoroTask>

#include <functional>

namespace norvane {

// Brings the client up once the toolkit is ready and the platform installed, each step after
// the previous one: clears kill-switch rules left by an earlier run (a failure is logged as
// "Startup unblock error: {error}" and the start goes on), sets up the tray, runs the root
// through `runRoot`, and shows the main window once its first frame is ready. From then on,
// closing the main window goes through closeMainWindow(). Never fails.
QCoro::Task<> runStartup(std::function<void()> runRoot);

}  // namespace norvane
