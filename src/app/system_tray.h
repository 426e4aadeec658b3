#pragma once

#include <QObject>

#include <QCoroTask>

namespace norvane {

class Connection;
class Notifier;
class ProcessExit;
class Tray;
class WindowControl;

// The client's icon in the notification area. It has two forms, not connected and connected,
// which differ in their image, title and menu:
//   "Show Norvane VPN", separator, ["Disconnect VPN",] separator, "Quit"
// Once initialised, the tray shows the connection's state: the connected form while the tunnel
// is up, the not-connected form otherwise. While the kill switch is engaged the title says so
// ("Norvane VPN - Kill switch on"), the image is the blocked one, and the menu offers
// "Disconnect VPN". Images: assets/icons/tray-unprotected.svg, tray-protected.svg and
// tray-blocked.svg.
// Through the desktop's notifications (when there are any) it tells the user of what happened
// without their asking: a watched connection that ends ("Norvane VPN: connection lost") and the
// kill switch engaging after it, whose notice replaces the first. A disconnect, sign-out, quit or
// change of server the user asked for is never told.
// A click on the icon shows the main window; a right-click opens the menu.
class SystemTray : public QObject {
    Q_OBJECT
public:
    // `notifier` may be null (no desktop notifications).
    SystemTray(Tray& tray, Connection& connection, WindowControl& window, ProcessExit& exit,
               Notifier* notifier, QObject* parent = nullptr);

    // The tray has been initialised, its first menu set and its event handler registered.
    bool initialized() const { return initialized_; }
    // Initialised, and the desktop shows it: closing or minimising the window may hide it.
    bool canBringTheWindowBack() const;

    // Sets the tray up in the form of the connection's state, once. Never fails: a failure is
    // logged as "System tray error: {error}" and leaves the client without a working tray.
    QCoro::Task<> initSystemTray();
    // Shows the form of the connection's state now. Does nothing before a successful
    // initSystemTray. Never fails: a failure is logged as "Tray update error: {error}" and the
    // remaining steps are skipped.
    QCoro::Task<> updateTrayIcon();
    // Builds the menu of the given form and makes it the tray's context menu.
    QCoro::Task<> _buildTrayMenu(bool connected);
    // "Disconnect VPN": disconnects; the tray follows the connection's state.
    QCoro::Task<> disconnectFromTray();
    // "Quit": starts a disconnect, waits timings().quitWait and ends the process with exit code
    // 0, whether or not the disconnect has finished (it gets that long and is cut off by the
    // exit). The disconnect's failure is ignored.
    QCoro::Task<> quitClient();
    // What closing the main window does. With a working tray the window goes to the tray;
    // without one (no tray on the desktop, or it failed to initialise) closing quits, so that
    // the client never runs on with no way to reach it.
    void closeMainWindow();

private:
    QCoro::Task<> tell(QString summary, QString body);
    void onTrayEvent(const QString& name);

    Tray& tray_;
    Connection& connection_;
    WindowControl& window_;
    ProcessExit& exit_;
    Notifier* notifier_;
    bool initialized_ = false;
};

}  // namespace norvane
