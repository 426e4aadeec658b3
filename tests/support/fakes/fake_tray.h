#pragma once

#include "core/errors.h"
#include "platform/tray.h"

#include <QStringList>

namespace norvane {

// A tray that records every operation ("initialize <title> <icon>", "setImage <icon>",
// "setTitle <title>", "setContextMenu", "registerEventHandler", "popUpContextMenu") and keeps
// the current menu. The operation named `failOn` throws Error(`failWith`) instead.
class FakeTray : public Tray {
public:
    bool isAvailable() const override { return available; }
    QCoro::Task<> initialize(QString title, QString iconPath) override {
        record(QStringLiteral("initialize"), title + QLatin1Char(' ') + iconPath);
        this->title = title;
        co_return;
    }
    QCoro::Task<> setImage(QString iconPath) override {
        record(QStringLiteral("setImage"), iconPath);
        co_return;
    }
    QCoro::Task<> setTitle(QString title) override {
        record(QStringLiteral("setTitle"), title);
        this->title = title;
        co_return;
    }
    QCoro::Task<> setContextMenu(std::vector<TrayMenuItem> items) override {
        record(QStringLiteral("setContextMenu"), {});
        menu = std::move(items);
        co_return;
    }
    void popUpContextMenu() override { record(QStringLiteral("popUpContextMenu"), {}); }
    void registerEventHandler(std::function<void(const QString&)> handler) override {
        record(QStringLiteral("registerEventHandler"), {});
        this->handler = std::move(handler);
    }

    // What the user does with the icon.
    void sendEvent(const QString& name) {
        if (handler) handler(name);
    }
    // The menu as text: labels, and "-" for a separator.
    QStringList menuLabels() const {
        QStringList labels;
        for (const TrayMenuItem& item : menu) {
            labels.append(item.kind == TrayMenuItem::Kind::Separator ? QStringLiteral("-")
                                                                     : item.label);
        }
        return labels;
    }
    // Runs the action of the menu item labelled `label`; false when there is no such item.
    bool choose(const QString& label) {
        for (const TrayMenuItem& item : menu) {
            if (item.kind == TrayMenuItem::Kind::Label && item.label == label) {
                if (item.action) item.action();
                return true;
            }
        }
        return false;
    }

    bool available = true;
    QString failOn;
    QString failWith = QStringLiteral("tray failure");
    QStringList calls;
    QString title;
    std::vector<TrayMenuItem> menu;
    std::function<void(const QString&)> handler;

private:
    void record(const QString& operation, const QString& detail) {
        if (operation == failOn) throw Error(failWith);
        calls.append(detail.isEmpty() ? operation : operation + QLatin1Char(' ') + detail);
    }
};

}  // namespace norvane
