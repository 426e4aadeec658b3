#include "app/app_window.h"
#include "app/auth_gate.h"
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
#include "platform/platform.h"
#include "services/kill_switch.h"

#include <QApplication>
#include <QtQml/QQmlExtensionPlugin>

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

    installNativePlatform();
    // The start screen's reads of the user's stores start now, and run while the rest comes up.
    AuthGate gate;
    if (commandLine.noTunnel) {
        installDemoMode();
        logLine(QStringLiteral("Demo mode: connecting is disabled"));
    }
    // After the demo mode, which replaces the tunnel component the kill switch follows.
    KillSwitch killSwitch;
    auto* window = Seam<WindowControl>::install(std::make_unique<QuickWindowControl>());
    NorvaneApp root;
    detach(runStartup({
        [&root, &gate, window]() -> QCoro::Task<> {
            co_await root.load(&gate);
            window->attach(root.window());
        },
        [&gate] { return gate.decision(); },
        [&root] { return root.firstFrame(); },
    }));
    return QApplication::exec();
}
