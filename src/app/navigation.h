#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

class QQmlEngine;
class QJSEngine;

namespace norvane {

// Screen changes. A screen that moves on replaces itself ("login", "changePassword",
// "dashboard"); there is no way back. The view stack in Main.qml carries the change out.
class Navigation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    Q_PROPERTY(QString currentScreen READ currentScreen NOTIFY currentScreenChanged)

public:
    static Navigation* instance();
    static Navigation* create(QQmlEngine*, QJSEngine*);

    QString currentScreen() const { return currentScreen_; }
    Q_INVOKABLE void replace(const QString& screen);
    // Called by the views when a screen is on show (also for the start screen's content).
    Q_INVOKABLE void setCurrentScreen(const QString& screen);

signals:
    void replaceRequested(const QString& screen);
    void currentScreenChanged();

private:
    Navigation() = default;  // one instance, shared by C++ and QML
    QString currentScreen_;
};

}  // namespace norvane
