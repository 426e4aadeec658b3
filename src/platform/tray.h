#pragma once

#include <QString>

#include <QCoroTask>

#include <functional>
#include <vector>

namespace norvane {

struct TrayMenuItem {
    enum class Kind { Label, Separator };
    Kind kind = Kind::Label;
    QString label;
    bool enabled = true;
    std::function<void()> action;

    static TrayMenuItem separator() { return {Kind::Separator, {}, true, {}}; }
};

// The notification-area icon. Every operation may throw an Error.
class Tray {
public:
    virtual ~Tray() = default;
    // Whether the desktop shows notification-area icons right now. An initialised icon appears
    // by itself once a tray turns up later.
    virtual bool isAvailable() const = 0;
    // Puts the icon in the notification area with `title` and the shipped asset `iconPath`
    // (a path relative to the client's assets, e.g. "assets/tray_icon.ico").
    virtual QCoro::Task<> initialize(QString title, QString iconPath) = 0;
    virtual QCoro::Task<> setImage(QString iconPath) = 0;
    virtual QCoro::Task<> setTitle(QString title) = 0;
    // Replaces the context menu with one built from `items`, in order; choosing an item runs
    // its action.
    virtual QCoro::Task<> setContextMenu(std::vector<TrayMenuItem> items) = 0;
    // Opens the context menu at the icon; does not wait.
    virtual void popUpContextMenu() = 0;
    // `handler` receives the name of every tray event: "click" (the icon was clicked),
    // "right-click" (the icon's menu was asked for) and others a handler may ignore.
    virtual void registerEventHandler(std::function<void(const QString&)> handler) = 0;
};

}  // namespace norvane
