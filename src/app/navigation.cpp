/*
 * Carries screen changes and one-shot hand-offs between screens: each take method returns what was
 * stored and clears it, so a second call gets an empty notice or nullopt.
 */
#include "app/navigation.h"

#include <utility>

namespace norvane {

void Navigation::replace(const QString& screen, const QString& notice) {
    notice_ = notice;
    emit replaceRequested(screen);
    setCurrentScreen(screen);
}

void Navigation::setCurrentScreen(const QString& screen) {
    // An unchanged name emits nothing, so both replace() and the factory can set the same screen
    // without a second notification.
    if (currentScreen_ == screen) return;
    currentScreen_ = screen;
    emit currentScreenChanged();
}

std::optional<SavedSignIn> Navigation::takeOfferedSignIn() {
    return std::exchange(offeredSignIn_, std::nullopt);
}

QString Navigation::takeNotice() { return std::exchange(notice_, QString()); }

}  // namespace norvane
