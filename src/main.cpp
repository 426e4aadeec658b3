#include "app/app_window.h"
#include "app/auth_gate.h"
#include "app/client.h"
#include "app/command_line.h"
#include "app/demo_mode.h"
#include "app/norvane_app.h"
#include "app/single_instance.h"
#include "app/startup.h"
#include "core/app_paths.h"
#include "core/async.h"
#include "core/endpoints.h"
#include "core/log.h"
#include "core/tls_trust.h"

#include <QApplication>
#include <QScopeGuard>
#include <QtQml/QQmlExtensionPlugin>

#include <memory>

Q_IMPORT_QML_PLUGIN(NorvanePlugin)

int main(int argc, char* argv[]) {
    using namespace norvane;
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
    const CommandLine commandLine = parseCommandLine(arguments);
    if (commandLine.action != CommandLine::Action::RunClient) {
        // The one-job options work without a display.
        QCoreApplication application(argc, argv);
        QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
        return runCommand(commandLine);
    }

    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    // The client lives on in the tray while no window is open.
    QApplication::setQuitOnLastWindowClosed(false);

    SingleInstance instance(SingleInstance::userServerName());
    if (!instance.claim()) return 0;
    setLogFile({defaultLogFilePath()});
    trustBuildCertificateAuthorities();
    if (!commandLine.accountService.isEmpty()) {
        setEndpoints(Endpoints::servedBy(commandLine.accountService));
        logLine(QStringLiteral("Account service: %1").arg(commandLine.accountService));
    }

    // The interface's QML compiles on the engine's loader thread while the client's objects are
    // made; the window itself is made once they exist.
    auto root = std::make_unique<NorvaneApp>();
    root->startLoading();

    Platform platform = makeNativePlatform();
    if (commandLine.noTunnel) {
        useDemoMode(platform);
        logLine(QStringLiteral("Demo mode: connecting is disabled"));
    }
    auto window = std::make_unique<QuickWindowControl>();
    QuickWindowControl* windowControl = window.get();
    platform.window = std::move(window);
    // The composition root: every object of the client, made once with what it uses.
    Client client(std::move(platform));
    QObject::connect(&instance, &SingleInstance::showRequested, windowControl,
                     [windowControl] { windowControl->show(); });
    // The start screen's reads of the user's stores start now, and run while the rest comes up.
    AuthGate gate(client.api, client.navigation);
    root->attach(client);
    // The views go before the client's objects and the start screen's state they show.
    const auto viewsFirst = qScopeGuard([&root] { root.reset(); });
    detach(runStartup({
        [&root, &gate, windowControl]() -> QCoro::Task<> {
            co_await root->load(&gate);
            windowControl->attach(root->window());
        },
        [&gate] { return gate.decision(); },
        [&root] { return root->firstFrame(); },
        client.killSwitch,
        client.tray,
        *windowControl,
    }));
    return QApplication::exec();
}
