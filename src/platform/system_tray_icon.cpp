/*
 * Backs the Tray interface with one QSystemTrayIcon and its QMenu, both made on demand and held
 * through QPointer so that release() can delete them at quit and again in the destructor.
 * initialize must come first: the setters, handler registration and TrayMessageNotifier throw
 * Error until the icon exists. Each activation is turned into an event name and passed to the
 * single registered handler.
 */
#include "platform/system_tray_icon.h"

#include "core/errors.h"

#include <QAction>
#include <QCoreApplication>
#include <QCursor>
#include <QIcon>
#include <QImageReader>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QTimer>

namespace norvane {
namespace {
QIcon loadIcon(const QString& iconPath) {
    const QString resource = SystemTrayIcon::assetResource(iconPath);
    // Checked before anything changes, so a missing asset leaves the icon that is shown as it is.
    if (!QImageReader(resource).canRead()) {
        throw Error(QStringLiteral("Tray icon not found: ") + iconPath);
    }
    return QIcon(resource);
}

QString eventName(QSystemTrayIcon::ActivationReason reason) {
    switch (reason) {
        case QSystemTrayIcon::Trigger:
            return QStringLiteral("click");
        case QSystemTrayIcon::Context:
            return QStringLiteral("right-click");
        case QSystemTrayIcon::DoubleClick:
            return QStringLiteral("double-click");
        case QSystemTrayIcon::MiddleClick:
            return QStringLiteral("middle-click");
        case QSystemTrayIcon::Unknown:
            break;
    }
    return QStringLiteral("unknown");
}
}  // namespace

SystemTrayIcon::SystemTrayIcon() {
    if (auto* application = QCoreApplication::instance()) {
        // With context_ as the receiver, the connection ends when this object does, so a quit
        // after destruction calls nothing.
        QObject::connect(application, &QCoreApplication::aboutToQuit, &context_,
                         [this] { release(); });
    }
}

SystemTrayIcon::~SystemTrayIcon() { release(); }

void SystemTrayIcon::release() {
    // A deleted object sets its QPointer to null, so the second release, at quit and then in the
    // destructor, deletes nothing twice.
    delete icon_.data();
    delete menu_.data();
}

QString SystemTrayIcon::assetResource(const QString& iconPath) {
    return QStringLiteral(":/qt/qml/Norvane/") + iconPath;
}

bool SystemTrayIcon::isAvailable() const { return QSystemTrayIcon::isSystemTrayAvailable(); }

QSystemTrayIcon& SystemTrayIcon::requireIcon() const {
    if (!icon_) throw Error(QStringLiteral("The tray icon is not initialised"));
    return *icon_;
}

QCoro::Task<> SystemTrayIcon::initialize(QString title, QString iconPath) {
    const QIcon image = loadIcon(iconPath);
    // A second initialize keeps the same icon and connection and only updates its image and tool
    // tip.
    if (!icon_) {
        icon_ = new QSystemTrayIcon();
        QObject::connect(icon_, &QSystemTrayIcon::activated, icon_,
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             // handler_ is read at each activation, so a handler registered later
                             // still gets events; until then they are dropped.
                             if (handler_) handler_(eventName(reason));
                         });
    }
    icon_->setIcon(image);
    icon_->setToolTip(title);
    // Shown even while no tray is there: Qt adds the icon once one turns up.
    icon_->show();
    co_return;
}

QCoro::Task<> SystemTrayIcon::setImage(QString iconPath) {
    requireIcon().setIcon(loadIcon(iconPath));
    co_return;
}

QCoro::Task<> SystemTrayIcon::setTitle(QString title) {
    requireIcon().setToolTip(title);
    co_return;
}

QCoro::Task<> SystemTrayIcon::setContextMenu(std::vector<TrayMenuItem> items) {
    QSystemTrayIcon& icon = requireIcon();
    auto* menu = new QMenu();
    // The item list is shown as given, separators included.
    menu->setSeparatorsCollapsible(false);
    for (TrayMenuItem& item : items) {
        if (item.kind == TrayMenuItem::Kind::Separator) {
            menu->addSeparator();
            continue;
        }
        QAction* action = menu->addAction(item.label);
        action->setEnabled(item.enabled);
        // The action is the context of the connection, so the connection ends with the action and
        // with the menu that owns it.
        if (item.action) QObject::connect(action, &QAction::triggered, action, item.action);
    }
    QPointer<QMenu> previous = menu_;
    menu_ = menu;
    icon.setContextMenu(menu);
    // The previous menu may be the one whose item is being handled right now.
    if (previous) previous->deleteLater();
    co_return;
}

void SystemTrayIcon::popUpContextMenu() {
    if (!menu_) return;
    // Where the platform opens the menu itself on the same click, it has done so by the time
    // this runs; the menu then stays as it is.
    QTimer::singleShot(0, menu_, [menu = menu_] {
        if (menu && !menu->isVisible()) menu->popup(QCursor::pos());
    });
}

void SystemTrayIcon::registerEventHandler(std::function<void(const QString&)> handler) {
    // Fails before storing anything, so no handler is kept while there is no icon.
    requireIcon();
    handler_ = std::move(handler);
}

QCoro::Task<> TrayMessageNotifier::notify(QString summary, QString body) {
    QSystemTrayIcon* icon = tray_.icon();
    // Looked up through the public accessor, since requireIcon is private; Warning sets the
    // message's icon.
    if (!icon) throw Error(QStringLiteral("The tray icon is not initialised"));
    icon->showMessage(summary, body, QSystemTrayIcon::Warning);
    co_return;
}

}  // namespace norvane
