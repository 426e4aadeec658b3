#pragma once

#include "platform/notifier.h"
#include "platform/tray.h"

#include <QMenu>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

namespace norvane {

// The tray through QSystemTrayIcon. The title is the icon's tool tip, which is also what
// assistive technology reads out for it. Icon paths name the client's assets, found in the QML
// module's resources. Activations map to the events "click" (a plain click) and "right-click"
// (the menu was asked for); "double-click" and "middle-click" are reported as well.
// The icon and its menu are released when the application is about to quit, while the
// platform's tray support still exists.
class SystemTrayIcon : public Tray {
public:
    SystemTrayIcon();
    ~SystemTrayIcon() override;

    bool isAvailable() const override;
    QCoro::Task<> initialize(QString title, QString iconPath) override;
    QCoro::Task<> setImage(QString iconPath) override;
    QCoro::Task<> setTitle(QString title) override;
    QCoro::Task<> setContextMenu(std::vector<TrayMenuItem> items) override;
    void popUpContextMenu() override;
    void registerEventHandler(std::function<void(const QString&)> handler) override;

    // The icon, once initialised.
    QSystemTrayIcon* icon() const { return icon_; }
    // The resource path that an asset path such as "assets/tray_icon.ico" resolves to.
    static QString assetResource(const QString& iconPath);

private:
    void release();
    QSystemTrayIcon& requireIcon() const;

    QObject context_;  // ends the connections made for this object
    QPointer<QSystemTrayIcon> icon_;
    QPointer<QMenu> menu_;
    std::function<void(const QString&)> handler_;
};

// Notifications as the tray icon's own messages (QSystemTrayIcon::showMessage), which Windows
// shows as toasts and which replace one another. Throws Error while the icon is not initialised.
class TrayMessageNotifier : public Notifier {
public:
    explicit TrayMessageNotifier(SystemTrayIcon& tray) : tray_(tray) {}
    QCoro::Task<> notify(QString summary, QString body) override;

private:
    SystemTrayIcon& tray_;
};

}  // namespace norvane
