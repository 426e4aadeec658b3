// norvane-helper: the client's privileged half on Linux, a system bus service run as root.
//
// It brings its tunnel up itself (DirectTunnel) and keeps it with the nft keeper. With the tests'
// stand-in tools (--test-tools) it drives wg-quick's stand-in (WgQuickTunnel) and the rule
// tool's keeper instead, whose world lives in the stand-ins' files.
#include "build_settings.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/log.h"
#include "helper/connection_owner.h"
#include "helper/direct_tunnel.h"
#include "helper/helper1_adaptor.h"
#include "helper/helper_service.h"
#include "helper/link_monitor.h"
#include "helper/nft_kill_switch_keeper.h"
#include "helper/nft_rule_tool.h"
#include "helper/rule_tool_keeper.h"
#include "helper/system_tool.h"
#include "helper/tool_runner.h"
#include "helper/wg_quick_tunnel.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

using namespace norvane;

namespace {

// The one interface the helper makes; never chosen by a caller.
constexpr char kInterfaceName[] = "norvane";
constexpr char kStateDirectory[] = "/run/norvane-helper";

bool runsAsRoot() { return geteuid() == 0 && getuid() == 0; }

// For the tests' stand-in tools: the interfaces that exist are the lines "{name} {index}" of
// the file `links` beside them, which the stand-in wg-quick keeps.
int standInInterfaceIndex(const QString& links, const QString& name) {
    QFile file(links);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : file.readAll().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() == 2 && QString::fromUtf8(fields.at(0)) == name) {
            return fields.at(1).toInt();
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char* argv[]) {
    // Whatever the helper writes (the state file, wg-quick's file) is root's alone.
    ::umask(077);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("norvane-helper"));

    // For the tests alone: stand-in tools and shorter waits. The bus starts the installed
    // helper without options, so it only ever runs the system's own tools.
    QCommandLineParser options;
    const QCommandLineOption toolsOption(QStringLiteral("test-tools"),
                                         QStringLiteral("Take every tool from <directory>."),
                                         QStringLiteral("directory"));
    const QCommandLineOption waitOption(QStringLiteral("test-answer-wait"),
                                        QStringLiteral("Wait <ms> for the server's answer."),
                                        QStringLiteral("ms"));
    const QCommandLineOption deadlineOption(QStringLiteral("test-command-deadline"),
                                            QStringLiteral("End a tool after <ms>."),
                                            QStringLiteral("ms"));
    // Root only, as the next ones.
    const QCommandLineOption rejectAfterOption(
        QStringLiteral("reject-after"),
        QStringLiteral("A tunnel without a handshake for <seconds> is no longer connected."),
        QStringLiteral("seconds"));
    const QCommandLineOption stateOption(QStringLiteral("state-dir"),
                                         QStringLiteral("Keep the helper's state in <directory>."),
                                         QStringLiteral("directory"));
    // For a lab's network namespace, where polkit has no session to ask about: this user may
    // call without polkit.
    const QCommandLineOption allowUidOption(
        QStringLiteral("allow-uid"), QStringLiteral("Let the user <uid> call without polkit."),
        QStringLiteral("uid"));
    options.addOptions(
        {toolsOption, waitOption, deadlineOption, rejectAfterOption, stateOption, allowUidOption});
    options.addHelpOption();
    options.process(app);

    const bool rootOptions = options.isSet(allowUidOption) || options.isSet(stateOption) ||
                             options.isSet(rejectAfterOption);
    if (rootOptions && !runsAsRoot()) {
        logLine(QStringLiteral("--allow-uid, --state-dir and --reject-after are for root only"));
        return 2;
    }
    std::optional<uint> allowedUid;
    if (options.isSet(allowUidOption)) {
        bool valid = false;
        const uint uid = options.value(allowUidOption).toUInt(&valid);
        if (!valid || uid == 0) {
            logLine(QStringLiteral("--allow-uid takes a user id other than 0"));
            return 2;
        }
        allowedUid = uid;
    }
    ConnectionOwner::Timings ownerTimings;
    if (options.isSet(rejectAfterOption)) {
        ownerTimings.rejectAfter = std::chrono::seconds(options.value(rejectAfterOption).toInt());
        ownerTimings.margin = std::chrono::seconds(0);
    }

    const QString stateDirectory = options.isSet(stateOption)
                                       ? options.value(stateOption)
                                       : QString::fromLatin1(kStateDirectory);
    if (!QDir().mkpath(stateDirectory) ||
        !QFile::setPermissions(stateDirectory, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                   QFileDevice::ExeOwner)) {
        logLine(QStringLiteral("Cannot make the state directory ") + stateDirectory);
        return 1;
    }

    std::chrono::milliseconds answerWait = DirectTunnel::Timings().answerWait;
    if (options.isSet(waitOption)) {
        answerWait = std::chrono::milliseconds(options.value(waitOption).toInt());
    }
    std::chrono::milliseconds deadline = std::chrono::seconds(30);
    if (options.isSet(deadlineOption)) {
        deadline = std::chrono::milliseconds(options.value(deadlineOption).toInt());
    }

    ToolRunner toolRunner(deadline);
    ToolRunner* runner = &toolRunner;
    const QString interfaceName = QString::fromLatin1(kInterfaceName);
    QStringList allowList;
    for (const char* address : settings::kKillSwitchAllow) allowList.append(QLatin1String(address));
    LinkMonitor links;
    std::unique_ptr<NftRuleTool> standInRules;
    std::unique_ptr<OwnedTunnel> tunnel;
    std::unique_ptr<KillSwitchKeeper> keeper;
    if (options.isSet(toolsOption)) {
        const QDir directory(options.value(toolsOption));
        const auto tool = [&](const char* name) {
            const QString path = directory.absoluteFilePath(QString::fromLatin1(name));
            return QFileInfo(path).isExecutable() ? path : QString();
        };
        const WgQuickTunnel::Tools tools{tool("env"),       tool("wg-quick"), tool("wg"),
                                         tool("ip"),        tool("nft"),      tool("resolvectl"),
                                         tool("resolvconf")};
        // The stand-in tools' interfaces exist only in their file, where neither the system nor
        // the nft keeper can see them: the tunnel and a keeper that look them up there stand in.
        const QString linksFile = directory.absoluteFilePath(QStringLiteral("links"));
        const auto interfaceIndex = [linksFile](const QString& name) {
            return standInInterfaceIndex(linksFile, name);
        };
        WgQuickTunnel::Timings timings;
        timings.answerWait = answerWait;
        auto standInTunnel =
            std::make_unique<WgQuickTunnel>(*runner, tools, interfaceName, stateDirectory, timings);
        standInTunnel->interfaceIndex = interfaceIndex;
        tunnel = std::move(standInTunnel);
        standInRules = std::make_unique<NftRuleTool>(*runner, tools.nft);
        auto standIn = std::make_unique<RuleToolKeeper>(*standInRules, allowList);
        standIn->interfaceIndex = interfaceIndex;
        QObject::connect(&links, &LinkMonitor::linksChanged, standIn.get(),
                         &RuleToolKeeper::linksChanged);
        keeper = std::move(standIn);
    } else {
        DirectTunnel::Timings timings;
        timings.answerWait = answerWait;
        try {
            auto direct =
                std::make_unique<DirectTunnel>(DirectTunnel::systemTools(), interfaceName, timings);
            QObject::connect(&links, &LinkMonitor::linksChanged, direct.get(),
                             &DirectTunnel::linkChanged);
            tunnel = std::move(direct);
        } catch (const std::exception& error) {
            logLine(QStringLiteral("Cannot make the tunnel: ") + errorText(error));
            return 1;
        }
        NftKillSwitchKeeper::Timings keeperTimings;
        keeperTimings.rejectAfter = ownerTimings.rejectAfter;
        keeperTimings.margin = ownerTimings.margin;
        auto nft = std::make_unique<NftKillSwitchKeeper>(
            *runner,
            NftKillSwitchKeeper::Tools{systemTool(QStringLiteral("nft")),
                                       systemTool(QStringLiteral("wg"))},
            allowList, keeperTimings);
        QObject::connect(&links, &LinkMonitor::linksChanged, nft.get(),
                         [keeper = nft.get()] { keeper->linksChanged(); });
        keeper = std::move(nft);
    }
    ConnectionOwner owner(*tunnel, *keeper,
                          StateFile(QDir(stateDirectory).filePath(QStringLiteral("state.json"))),
                          ownerTimings);

    QDBusConnection bus = QDBusConnection::systemBus();
    HelperService service(bus, owner, allowedUid);
    new Helper1Adaptor(&service);
    if (!bus.registerObject(QString::fromLatin1(helper::kPath), &service)) {
        logLine(QStringLiteral("Cannot serve on the system bus: ") + bus.lastError().message());
        return 1;
    }
    // What an earlier run left is taken back before the bus name is taken, so that no caller
    // sees the status of a tunnel that is still being taken back.
    QTimer::singleShot(0, &app, [&] {
        detach([](ConnectionOwner& owner, QDBusConnection bus) -> QCoro::Task<> {
            try {
                co_await owner.restore();
            } catch (const std::exception& error) {
                logLine(QStringLiteral("Taking back the earlier run's tunnel failed: ") +
                        errorText(error));
            }
            if (!bus.registerService(QString::fromLatin1(helper::kService))) {
                logLine(QStringLiteral("Cannot own the helper's bus name: ") +
                        bus.lastError().message());
                QCoreApplication::exit(1);
            }
        }(owner, bus));
    });
    return app.exec();
}
