#include "app/app_window.h"
#include "app/norvane_app.h"
#include "core/app_paths.h"
#include "platform/platform.h"

#include <QApplication>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(NorvanePlugin)

int main(int argc, char* argv[]) {
    using namespace norvane;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    installNativePlatform();
    auto* window = Seam<WindowControl>::install(std::make_unique<QuickWindowControl>());

    NorvaneApp root;
    root.run();
    window->attach(root.window());
    appWindow().whenReady([] { appWindow().show(); });
    return QApplication::exec();
}
