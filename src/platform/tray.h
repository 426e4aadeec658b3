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
};

// The notification-area icon. Every operation may throw an Error.
class Tray {
public:
    virtual ~Tray() = default;
    virtual QCoro::Task<> initialize(QString title, QString iconPath) = 0;
    virtual QCoro::Task<> setImage(QString iconPath) = 0;
    virtual QCoro::Task<> setTitle(QString title) = 0;
    // Replaces the context menu; choosing an item runs its action.
    virtual QCoro::Task<> setContextMenu(std::vector<TrayMenuItem> items) = 0;
    // Opens the context menu at the icon; does not wait.
    virtual void popUpContextMenu() = 0;
    // `handler` receives the name of every tray event ("click", "right-click", ...).
    virtual void registerEventHandler(std::function<void(const QString&)> handler) = 0;
};

}  // namespace norvane
