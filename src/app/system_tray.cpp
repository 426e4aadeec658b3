#include "app/system_tray.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/timings.h"
#include "platform/notifier.h"
#include "platform/process_exit.h"
#include "platform/tray.h"
#include "platform/window_control.h"
#include "services/connection.h"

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

struct Form {
    QString image;
    QString title;
    bool connectedMenu;  // "Disconnect VPN" is offered
};

// While the kill switch holds traffic back, the menu offers "Disconnect VPN": it is the way out.
Form formOf(Connection::State state) {
    switch (state) {
        case Connection::State::Blocked:
            return {kKillSwitchIconPath, kKillSwitchTitle, true};
        case Connection::State::Connected:
            return {kConnectedIconPath, kConnectedTitle, true};
        default:
            return {kIconPath, kTitle, false};
    }
}

TrayMenuItem label(const QString& text, std::function<void()> action) {
    return {TrayMenuItem::Kind::Label, text, true, std::move(action)};
}
}  // namespace

SystemTray::SystemTray(Tray& tray, Connection& connection, WindowControl& window, ProcessExit& exit,
                       Notifier* notifier, QObject* parent)
    : QObject(parent),
      tray_(tray),
      connection_(connection),
      window_(window),
      exit_(exit),
      notifier_(notifier) {
    connect(&connection_, &Connection::stateChanged, this, [this] { detach(updateTrayIcon()); });
    connect(&connection_, &Connection::lost, this, [this] {
        if (initialized_) detach(tell(kLostSummary, kLostBody));
    });
    // The rules go in force only after a drop the user did not ask for.
    connect(&connection_, &Connection::killSwitchEngagedChanged, this, [this] {
        if (initialized_ && connection_.killSwitchEngaged()) {
            detach(tell(kLostSummary, kBlockedBody));
        }
    });
}

bool SystemTray::canBringTheWindowBack() const { return initialized_ && tray_.isAvailable(); }

// Tells the user through the desktop's notifications; a desktop without them loses nothing else.
QCoro::Task<> SystemTray::tell(QString summary, QString body) {
    if (!notifier_) co_return;
    try {
        co_await notifier_->notify(std::move(summary), std::move(body));
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Notification error: ") + errorText(error));
    }
}

void SystemTray::onTrayEvent(const QString& name) {
    if (name == QLatin1String("click")) {
        window_.show();
    } else if (name == QLatin1String("right-click")) {
        tray_.popUpContextMenu();
    }
}

QCoro::Task<> SystemTray::initSystemTray() {
    if (initialized_) co_return;
    try {
        co_await forOwner(this, tray_.initialize(kTitle, kIconPath));
        co_await forOwner(this, _buildTrayMenu(false));
        tray_.registerEventHandler([this](const QString& name) { onTrayEvent(name); });
        initialized_ = true;
    } catch (const std::exception& error) {
        logLine(QStringLiteral("System tray error: ") + errorText(error));
        co_return;
    }
    // A connection restored before the tray came up was watched without it.
    if (connection_.state() != Connection::State::Disconnected) co_await updateTrayIcon();
}

QCoro::Task<> SystemTray::_buildTrayMenu(bool connected) {
    std::vector<TrayMenuItem> items;
    items.push_back(label(QStringLiteral("Show Norvane VPN"), [this] { window_.show(); }));
    items.push_back(TrayMenuItem::separator());
    if (connected) {
        items.push_back(
            label(QStringLiteral("Disconnect VPN"), [this] { detach(disconnectFromTray()); }));
    }
    items.push_back(TrayMenuItem::separator());
    items.push_back(label(QStringLiteral("Quit"), [this] { detach(quitClient()); }));
    co_await tray_.setContextMenu(std::move(items));
}

QCoro::Task<> SystemTray::updateTrayIcon() {
    if (!initialized_) co_return;
    const Form form = formOf(connection_.state());
    try {
        co_await forOwner(this, tray_.setImage(form.image));
        co_await forOwner(this, tray_.setTitle(form.title));
        co_await _buildTrayMenu(form.connectedMenu);
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Tray update error: ") + errorText(error));
    }
}

QCoro::Task<> SystemTray::disconnectFromTray() { co_await connection_.disconnect(); }

QCoro::Task<> SystemTray::quitClient() {
    // The wait starts with the disconnect; the exit at its end is the disconnect's time limit.
    auto wait = QCoro::sleepFor(timings().quitWait);
    detach(connection_.disconnectQuietly());
    co_await forOwner(this, std::move(wait));
    exit_.exit(0);
}

void SystemTray::closeMainWindow() {
    window_.hide();
    if (canBringTheWindowBack()) return;
    detach(quitClient());
}

}  // namespace norvane
