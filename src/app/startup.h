#pragma once

#include <QCoroTask>

#include <functional>

namespace norvane {

// Brings the client up once the toolkit is ready, the platform installed and the kill switch
// made: starts clearing kill-switch rules left by an earlier run (only those the rule tool
// reports; a failure is logged as "Startup unblock error: {error}" and the start goes on), sets
// up the tray and runs the root through `runRoot` while that runs, and shows the main window once
// the clearing has ended and its first frame is ready. From then on, closing the main window goes
// through closeMainWindow(). Never fails.
QCoro::Task<> runStartup(std::function<void()> runRoot);

}  // namespace norvane
