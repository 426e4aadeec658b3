#include "app/system_tray.h"

#include "app/app_window.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/timings.h"
#include "platform/notifier.h"
#include "platform/platform.h"
#include "platform/process_exit.h"
#include "services/kill_switch.h"
#include "services/vpn_service.h"

#include <QPointer>

#include <QCoroTimer>

namespace norvane {
namespace {
// One image per state, so that the state shows without hovering the icon.
const QString kIconPath = QStringLiteral("assets/icons/tray-unprotected.svg");
const QString kConnectedIconPath = QStringLiteral("assets/icons/tray-protected.svg");
const QString kKillSwitchIconPath = QStringLiteral("assets/icons/tray-blocked.svg");
const QString kTitle = QStringLiteral("Norvane VPN");
const QString kConnectedTitle = QStringLiteral("Norvane VPN - Connected");
const QString kKillSwitchTitle = QStringLiteral("Norvane VPN - Kill switch on");
// Notifications, only for what the user did not ask for. A drop is told at once and its
// engagement replaces that notice, so one drop leaves one notification.
const QString kLostSummary = QStringLiteral("Norvane VPN: connection lost");
const QString kLostBody =
    QStringLiteral("The VPN disconnected without you asking: your traffic is not protected.");
const QString kBlockedBody = QStringLiteral(
    "Traffic is blocked until you disconnect (Disconnect VPN in the tray menu or the window).");

// The tunnel as the tray last heard of it: from the status stream, a restore or a caller.
bool trayConnected = false;

// The tray's own subscription to the tunnel's stages and the kill switch.
std::unique_ptr<StatusStream>& trayStream() {
    static std::unique_ptr<StatusStream> stream;
    return stream;
}

// The kill switch the tray follows.
QPointer<KillSwitch>& trayKillSwitch() {
    static QPointer<KillSwitch> killSwitch;
    return killSwitch;
}

bool killSwitchOn() { return trayKillSwitch() && trayKillSwitch()->engaged(); }

QString trayTitle() {
    if (killSwitchOn()) return kKillSwitchTitle;
    return trayConnected ? kConnectedTitle : kTitle;
}

QString trayImage() {
    if (killSwitchOn()) return kKillSwitchIconPath;
    return trayConnected ? kConnectedIconPath : kIconPath;
}

// Tells the user through the desktop's notifications; a desktop without them loses nothing else.
QCoro::Task<> tell(QString summary, QString body) {
    if (!Seam<Notifier>::installed()) co_return;
    try {
        co_await Seam<Notifier>::get().notify(std::move(summary), std::move(body));
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Notification error: ") + errorText(error));
    }
}

// The connection the tray showed as up is down. Only a watched connection that the user did not
// end counts: a disconnect, a sign-out or a quit disarms the monitor first, and replacing the
// tunnel (another server) pauses it.
void onConnectionEnded() {
    if (VpnService::_userDisconnected() || !VpnService::_monitoring()) return;
    if (killSwitchOn()) return;  // already told
    detach(tell(kLostSummary, kLostBody));
}

// Shows the form for what the tray knows now. While the kill switch holds traffic back, the
// menu offers "Disconnect VPN": it is the way out.
QCoro::Task<> showCurrentForm() {
    if (!_trayInitialized) co_return;
    try {
        co_await systemTray().setImage(trayImage());
        co_await systemTray().setTitle(trayTitle());
        co_await _buildTrayMenu(trayConnected || killSwitchOn());
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Tray update error: ") + errorText(error));
    }
}

// From now on the tray follows the tunnel's stage reports, the kill switch, and every
// connection that the client starts watching (a connect, or one restored at start).
void followTheTunnel() {
    // Nothing to follow in a shell started without a tunnel (the start screen on its own).
    if (!Seam<TunnelComponent>::installed() || !KillSwitch::exists()) return;
    auto stream = VpnService::statusStream();
    QObject::connect(stream.get(), &StatusStream::status, [](const QString& status) {
        const bool connected = VpnService::isConnectedStatus(status);
        if (trayConnected && !connected && _trayInitialized) onConnectionEnded();
        detach(updateTrayIcon(connected));
    });
    // The rules go in force only after a drop the user did not ask for.
    QObject::connect(stream.get(), &StatusStream::killSwitchChanged, [](bool engaged) {
        if (engaged) detach(tell(kLostSummary, kBlockedBody));
        detach(showCurrentForm());
    });
    QObject::connect(&VpnService::killSwitch(), &KillSwitch::armed, stream.get(),
                     [] { detach(updateTrayIcon(true)); });
    trayStream() = std::move(stream);
    trayKillSwitch() = &VpnService::killSwitch();
}

void onTrayEvent(const QString& name) {
    if (name == QLatin1String("click")) {
        appWindow().show();
    } else if (name == QLatin1String("right-click")) {
        systemTray().popUpContextMenu();
    }
}

TrayMenuItem label(const QString& text, std::function<void()> action) {
    return {TrayMenuItem::Kind::Label, text, true, std::move(action)};
}

// Runs a disconnect nobody waits for; its outcome does not matter to anyone.
QCoro::Task<> disconnectQuietly() {
    try {
        co_await VpnService::disconnect();
    } catch (...) {
    }
}
}  // namespace

Tray& systemTray() { return Seam<Tray>::get(); }

QCoro::Task<> initSystemTray() {
    if (_trayInitialized) co_return;
    try {
        co_await systemTray().initialize(kTitle, kIconPath);
        co_await _buildTrayMenu(false);
        systemTray().registerEventHandler(onTrayEvent);
        trayConnected = false;
        followTheTunnel();
        _trayInitialized = true;
    } catch (const std::exception& error) {
        logLine(QStringLiteral("System tray error: ") + errorText(error));
    }
}

QCoro::Task<> _buildTrayMenu(bool connected) {
    std::vector<TrayMenuItem> items;
    items.push_back(label(QStringLiteral("Show Norvane VPN"), [] { appWindow().show(); }));
    items.push_back(TrayMenuItem::separator());
    if (connected) {
        items.push_back(
            label(QStringLiteral("Disconnect VPN"), [] { detach(disconnectFromTray()); }));
    }
    items.push_back(TrayMenuItem::separator());
    items.push_back(label(QStringLiteral("Quit"), [] { detach(quitClient()); }));
    co_await systemTray().setContextMenu(std::move(items));
}

QCoro::Task<> updateTrayIcon(bool connected) {
    if (!_trayInitialized) co_return;
    trayConnected = connected;
    co_await showCurrentForm();
}

QCoro::Task<> disconnectFromTray() {
    co_await VpnService::disconnect();
    co_await updateTrayIcon(false);
}

QCoro::Task<> quitClient() {
    // The wait starts with the disconnect; the exit at its end is the disconnect's time limit.
    auto wait = QCoro::sleepFor(timings().quitWait);
    detach(disconnectQuietly());
    co_await std::move(wait);
    Seam<ProcessExit>::get().exit(0);
}

void closeMainWindow() {
    appWindow().hide();
    if (_trayInitialized && systemTray().isAvailable()) return;
    detach(quitClient());
}

}  // namespace norvane
