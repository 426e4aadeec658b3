#include "app/navigation.h"

#include <QQmlEngine>

namespace norvane {

Navigation* Navigation::instance() {
    static auto* navigation = new Navigation();
    return navigation;
}

Navigation* Navigation::create(QQmlEngine*, QJSEngine*) {
    QQmlEngine::setObjectOwnership(instance(), QQmlEngine::CppOwnership);
    return instance();
}

void Navigation::replace(const QString& screen) {
    emit replaceRequested(screen);
    setCurrentScreen(screen);
}

void Navigation::setCurrentScreen(const QString& screen) {
    if (currentScreen_ == screen) return;
    currentScreen_ = screen;
    emit currentScreenChanged();
}

}  // namespace norvane
