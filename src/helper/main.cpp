// norvane-helper: the client's privileged half on Linux, a system bus service run as root.
#include "helper_service.h"

#include "core/log.h"
#include "platform/linux/helper_client.h"
#include "platform/linux/link_monitor.h"
#include "platform/linux/nft_rule_tool.h"
#include "platform/linux/system_tool.h"
#include "platform/linux/wg_quick_tunnel.h"
#include "platform/platform.h"
#include "platform/process_command_runner.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFileInfo>

#include <unistd.h>

using namespace norvane;

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("norvane-helper"));

    // For the tests alone: stand-in tools and a shorter wait. The bus starts the installed
    // helper without options, so it only ever runs the system's own tools.
    QCommandLineParser options;
    const QCommandLineOption toolsOption(QStringLiteral("test-tools"),
                                         QStringLiteral("Take every tool from <directory>."),
                                         QStringLiteral("directory"));
    const QCommandLineOption waitOption(QStringLiteral("test-answer-wait"),
                                        QStringLiteral("Wait <ms> for the server's answer."),
                                        QStringLiteral("ms"));
    // For a lab's network namespace, where polkit has no session to ask about: this user may
    // call without polkit. Only root may start the helper so.
    const QCommandLineOption allowUidOption(
        QStringLiteral("allow-uid"), QStringLiteral("Let the user <uid> call without polkit."),
        QStringLiteral("uid"));
    options.addOptions({toolsOption, waitOption, allowUidOption});
    options.addHelpOption();
    options.process(app);

    std::optional<uint> allowedUid;
    if (options.isSet(allowUidOption)) {
        bool valid = false;
        const uint uid = options.value(allowUidOption).toUInt(&valid);
        if (!valid || uid == 0 || !helper::runsAsRoot()) {
            logLine(QStringLiteral("--allow-uid takes a user id other than 0, and only from root"));
            return 2;
        }
        allowedUid = uid;
    }

    WgQuickTunnel::Tools tools = WgQuickTunnel::systemTools();
    QString nft = systemTool(QStringLiteral("nft"));
    if (options.isSet(toolsOption)) {
        const QDir directory(options.value(toolsOption));
        const auto tool = [&](const char* name) {
            const QString path = directory.absoluteFilePath(QString::fromLatin1(name));
            return QFileInfo(path).isExecutable() ? path : QString();
        };
        tools = {tool("env"), tool("wg-quick"),   tool("wg"),        tool("ip"),
                 tool("nft"), tool("resolvectl"), tool("resolvconf")};
        nft = tools.nft;
    }
    WgQuickTunnel::Timings timings;
    if (options.isSet(waitOption)) {
        timings.answerWait = std::chrono::milliseconds(options.value(waitOption).toInt());
    }

    Seam<CommandRunner>::install(std::make_unique<ProcessCommandRunner>());
    WgQuickTunnel tunnel(tools, timings);
    NftRuleTool rules(nft);
    LinkMonitor links;
    QObject::connect(&links, &LinkMonitor::linksChanged, &tunnel, &WgQuickTunnel::linkChanged);

    QDBusConnection bus = QDBusConnection::systemBus();
    HelperService service(bus, tunnel, rules, allowedUid);
    if (!bus.registerObject(QString::fromLatin1(helper::kPath), &service,
                            QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)) {
        logLine(QStringLiteral("Cannot serve on the system bus: ") + bus.lastError().message());
        return 1;
    }
    if (!bus.registerService(QString::fromLatin1(helper::kService))) {
        logLine(QStringLiteral("Cannot own the helper's bus name: ") + bus.lastError().message());
        return 1;
    }
    return app.exec();
}
