#pragma once

#include "platform/tray.h"

#include <QString>

#include <QCoroTask>

namespace norvane {

// The client's icon in the notification area. It has two forms, not connected and connected,
// which differ in their image, title and menu:
//   "Show Norvane VPN", separator, ["Disconnect VPN",] separator, "Quit"
// Once initialised, the tray follows the tunnel's status stream (connected form on a connected
// status, not connected otherwise) and takes the connected form whenever a connection starts to
// be watched, a restored one included. While the kill switch is engaged the title says so
// ("Norvane VPN - Kill switch on"), the image is the blocked one, and the menu offers
// "Disconnect VPN". Images: assets/icons/tray-unprotected.svg, tray-protected.svg and
// tray-blocked.svg.
// Through the desktop's notifications (the Notifier, when one is installed) it tells the user of
// what happened without their asking: a watched connection that ends ("Norvane VPN: connection
// lost") and the kill switch engaging after it, whose notice replaces the first. A disconnect,
// sign-out, quit or change of server the user asked for is never told.
// A click on the icon shows the main window; a right-click opens the menu.

// The process-wide handle of the tray component.
Tray& systemTray();

// The tray has been initialised, its first menu set and its event handler registered.
// Only initSystemTray sets it.
inline bool _trayInitialized = false;

// Sets the tray up in its not-connected form, once, and starts following the tunnel (the
// tunnel component and the kill switch must exist by then). Never fails: a failure is logged as
// "System tray error: {error}" and leaves the client without a working tray.
QCoro::Task<> initSystemTray();

// Switches the tray to its connected or not-connected form. Does nothing before a successful
// initSystemTray. Never fails: a failure is logged as "Tray update error: {error}" and the
// remaining steps are skipped.
QCoro::Task<> updateTrayIcon(bool connected);

// Builds the menu of the given form and makes it the tray's context menu.
QCoro::Task<> _buildTrayMenu(bool connected);

// "Disconnect VPN": disconnects, then switches the tray to the not-connected form. A failed
// disconnect is thrown and the tray keeps its connected form.
QCoro::Task<> disconnectFromTray();

// "Quit": starts a disconnect, waits timings().quitWait and ends the process with exit code 0,
// whether or not the disconnect has finished (it gets that long and is cut off by the exit).
// The disconnect's failure is ignored.
QCoro::Task<> quitClient();

// What closing the main window does. With a working tray the window goes to the tray; without
// one (no tray on the desktop, or it failed to initialise) closing quits, so that the client
// never runs on with no way to reach it.
void closeMainWindow();

}  // namespace norvane
