#include "app/app_window.h"
#include "app/norvane_app.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "core/app_paths.h"
#include "core/async.h"
#include "platform/platform.h"
#include "services/kill_switch.h"

#include <QApplication>
#include <QtQml/QQmlExtensionPlugin>

Q_IMPORT_QML_PLUGIN(NorvanePlugin)

int main(int argc, char* argv[]) {
    using namespace norvane;
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    // The client lives on in the tray while no window is open.
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance(SingleInstance::userServerName());
    if (!instance.claim()) return 0;

    installNativePlatform();
    KillSwitch killSwitch;
    auto* window = Seam<WindowControl>::install(std::make_unique<QuickWindowControl>());
    NorvaneApp root;
    detach(runStartup([&root, window] {
        root.run();
        window->attach(root.window());
    }));
    return QApplication::exec();
}
