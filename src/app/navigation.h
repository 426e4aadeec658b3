#pragma once

#include "screens/login_screen.h"

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace norvane {

// Screen changes. A screen that moves on replaces itself ("login", "changePassword",
// "dashboard"); there is no way back. The view stack in Main.qml carries the change out. It also
// carries what one screen hands to the next: the notice the next sign-in screen shows, and the
// remembered sign-in that the start screen has read already. One per client, made by the
// composition root and handed to the window.
class Navigation : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the client's composition root")
    Q_PROPERTY(QString currentScreen READ currentScreen NOTIFY currentScreenChanged)

public:
    using QObject::QObject;

    QString currentScreen() const { return currentScreen_; }
    // Replaces the shown screen with `screen`; a sign-in screen made next shows `notice` (once).
    void replace(const QString& screen, const QString& notice = {});
    // The screen on show (set as its state is made, also for the start screen's content).
    void setCurrentScreen(const QString& screen);

    // The remembered sign-in, already read: the next sign-in screen is filled from it as it is
    // made, instead of reading the store again (once).
    void offerSavedSignIn(SavedSignIn signIn) { offeredSignIn_ = std::move(signIn); }
    std::optional<SavedSignIn> takeOfferedSignIn();
    QString takeNotice();

signals:
    void replaceRequested(const QString& screen);
    void currentScreenChanged();

private:
    QString currentScreen_;
    QString notice_;
    std::optional<SavedSignIn> offeredSignIn_;
};

}  // namespace norvane
