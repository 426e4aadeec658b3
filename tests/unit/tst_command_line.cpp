// The command-line options: what each asks for, their exit codes, launch at login through the
// XDG autostart entry, and the demo mode that can neither connect nor change a firewall rule.
#include "app/command_line.h"
#include "app/demo_mode.h"
#include "core/errors.h"
#include "platform/autostart.h"
#include "platform/platform.h"
#include "platform/windows/netsh_rule_tool.h"
#include "support/await_task.h"
#include "support/fake_platform.h"
#include "support/fakes/fake_tunnel_component.h"
#include "support/fakes/recording_command_runner.h"
#include "support/scoped_environment.h"
#include "support/scratch_home.h"
#include "support/tunnel_fixtures.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

using namespace norvane;
using namespace norvane::test;

using Action = CommandLine::Action;
// Registering Action as a metatype lets it serve as a QTest column type, so the rows below can
// carry it and QFETCH can read it back.
Q_DECLARE_METATYPE(CommandLine::Action)

namespace {
// Splits on '\n' only and returns the text after the first line that starts with "Exec=", or a
// null QString if there is none. For example, "[Desktop Entry]\nExec=/usr/bin/norvane\n" gives
// "/usr/bin/norvane".
QString execLineOf(const QString& entry) {
    for (const QString& line : entry.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Exec="))) return line.mid(5);
    }
    return {};
}
}  // namespace

class CommandLineTest : public QObject {
    Q_OBJECT

private:
    // One temporary directory serves every slot of this object. State, config and blocker paths
    // all live under it, and it is removed when the test object is destroyed.
    QTemporaryDir dir_;

private slots:
    // Each row's arguments get "norvane" put in front as the program name. The error column holds
    // a fragment expected inside the parse error, and an empty fragment means no error at all.
    void parses_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Action>("action");
        QTest::addColumn<bool>("autostart");
        QTest::addColumn<QString>("file");
        QTest::addColumn<bool>("noTunnel");
        QTest::addColumn<QString>("error");  // a part of the error text

        // Returning the QTestData& lets each row stream its remaining columns straight after the
        // arguments.
        const auto row = [](const char* name, const QStringList& arguments) -> QTestData& {
            return QTest::newRow(name) << (QStringList{"norvane"} + arguments);
        };
        row("nothing: the client", {}) << Action::RunClient << false << "" << false << "";
        row("demo mode", {"--no-tunnel"}) << Action::RunClient << false << "" << true << "";
        row("help", {"--help"}) << Action::ShowHelp << false << "" << false << "";
        // The "-h" comes after a complete "--autostart on", yet the row still expects ShowHelp
        // with autostart left false.
        row("short help wins over the rest", {"--autostart", "on", "-h"})
            << Action::ShowHelp << false << "" << false << "";
        row("version", {"-v"}) << Action::ShowVersion << false << "" << false << "";
        row("autostart on", {"--autostart", "on"})
            << Action::SetAutostart << true << "" << false << "";
        row("autostart=off", {"--autostart=off"})
            << Action::SetAutostart << false << "" << false << "";
        row("diagnostics", {"--diagnostics", "/tmp/report.txt"})
            << Action::WriteDiagnostics << false << "/tmp/report.txt" << false << "";
        // Only the words "on" and "off" are accepted. Any other value turns the whole command line
        // Invalid rather than being taken as a file or a later option.
        row("autostart with another word", {"--autostart", "yes"})
            << Action::Invalid << false << "" << false << "on or off";
        row("autostart without a value", {"--autostart"})
            << Action::Invalid << false << "" << false << "autostart";
        row("diagnostics with an empty name", {"--diagnostics="})
            << Action::Invalid << false << "" << false << "file name";
        // Autostart and diagnostics are each a job of their own, so asking for both is Invalid
        // even though each is well formed.
        row("two jobs", {"--autostart", "on", "--diagnostics", "f"})
            << Action::Invalid << false << "" << false << "not both";
        row("unknown option", {"--connect"})
            << Action::Invalid << false << "" << false << "Unknown option 'connect'";
        row("an argument", {"account.json"})
            << Action::Invalid << false << "" << false << "account.json";
    }

    void parses() {
        QFETCH(QStringList, arguments);
        QFETCH(Action, action);
        const CommandLine parsed = parseCommandLine(arguments);
        QCOMPARE(parsed.action, action);
        QTEST(parsed.autostart, "autostart");
        QTEST(parsed.diagnosticsFile, "file");
        QTEST(parsed.noTunnel, "noTunnel");
        QFETCH(QString, error);
        // An empty fragment is contained in any string, so this check alone cannot tell an
        // unexpected error from none. The next comparison closes that gap by requiring an error
        // exactly when the row names one.
        QVERIFY2(parsed.error.contains(error), qPrintable(parsed.error));
        QCOMPARE(parsed.error.isEmpty(), error.isEmpty());
    }

    // Help and version exit 0, a parse error exits 2, and a job that fails while running exits 1.
    // The "missing" subdirectory is never created, so the report file there cannot be opened.
    void exitCodes_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("help") << QStringList{"norvane", "--help"} << 0;
        QTest::newRow("version") << QStringList{"norvane", "--version"} << 0;
        QTest::newRow("invalid") << QStringList{"norvane", "--bogus"} << 2;
        QTest::newRow("diagnostics that cannot be written")
            << QStringList{"norvane", "--diagnostics", dir_.filePath("missing/report.txt")} << 1;
    }

    void exitCodes() {
        QFETCH(QStringList, arguments);
        // XDG_STATE_HOME points into the temporary directory for the run, so whatever the command
        // does with it stays under dir_.
        ScopedEnvironment state("XDG_STATE_HOME", dir_.filePath("state").toLocal8Bit());
        QTEST(runCommand(parseCommandLine(arguments)), "exitCode");
    }

    // Reserved characters put the program in double quotes, where `"`, `` ` ``, `$` and `\` take
    // a backslash; the value as a whole doubles every backslash, and "%" is written "%%".
    void quotesTheProgramForTheEntry_data() {
        // Worked example for "backslash": x\y first becomes x\\y inside the quotes, and the whole
        // value then doubles that to x\\\\y. Written in C++ source, those four backslashes become
        // eight.
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("exec");
        QTest::newRow("plain") << "/usr/bin/norvane"
                               << "/usr/bin/norvane";
        QTest::newRow("space") << "/opt/My Apps/norvane"
                               << "\"/opt/My Apps/norvane\"";
        // The inner quoting turns " and $ into \" and \$, and the outer doubling makes those \\"
        // and \\$. That is why each one shows up with four backslashes in the literal.
        QTest::newRow("quote and dollar") << "/opt/a\"b$c/norvane"
                                          << "\"/opt/a\\\\\"b\\\\$c/norvane\"";
        QTest::newRow("backslash") << "/opt/x\\y/norvane"
                                   << "\"/opt/x\\\\\\\\y/norvane\"";
        // A percent alone needs no quotes but is still written as "%%". Non-ASCII letters likewise
        // leave the path unquoted and unchanged.
        QTest::newRow("percent") << "/opt/100%/norvane"
                                 << "/opt/100%%/norvane";
        QTest::newRow("non-ASCII") << "/home/zoë/bin/norvane"
                                   << "/home/zoë/bin/norvane";
    }

    void quotesTheProgramForTheEntry() {
        QFETCH(QString, program);
        QTEST(execLineOf(autostartEntry(program)), "exec");
    }

    // autostartEntry has to throw Error; if it returns, QFAIL fails the test. An exception of any
    // other type escapes the catch and fails the test too.
    void refusesAProgramWithALineBreak() {
        try {
            autostartEntry(QStringLiteral("/tmp/x\nHidden=true/norvane"));
            QFAIL("a line break reached the entry");
        } catch (const Error&) {
        }
    }

    // A relative XDG_CONFIG_HOME such as "cfg" is ignored and falls back to ~/.config, just like
    // an unset one. The empty QByteArray is this table's way of saying unset.
    void autostartEntryFollowsXdgConfigHome_data() {
        QTest::addColumn<QByteArray>("configHome");
        QTest::addColumn<QString>("expected");  // "~" is the home directory
        QTest::newRow("set") << QByteArray("/srv/config")
                             << "/srv/config/autostart/norvane.desktop";
        QTest::newRow("unset") << QByteArray() << "~/.config/autostart/norvane.desktop";
        QTest::newRow("relative, so ignored")
            << QByteArray("cfg") << "~/.config/autostart/norvane.desktop";
    }

    void autostartEntryFollowsXdgConfigHome() {
        QFETCH(QByteArray, configHome);
        QFETCH(QString, expected);
        ScratchHome home;
        ScopedEnvironment config("XDG_CONFIG_HOME", configHome);
        // The "~" is replaced with QDir::homePath() read after ScratchHome is in place, so the
        // expected path follows whatever home is current during the test.
        QCOMPARE(autostartEntryPath(), expected.replace(QLatin1Char('~'), QDir::homePath()));
    }

    // Running "on" twice must still exit 0 and leave exactly one file in the autostart directory.
    // Running "off" twice must exit 0 even when there is no entry left to remove.
    void autostartOnWritesTheEntryAndOffRemovesIt() {
        ScopedEnvironment config("XDG_CONFIG_HOME", dir_.filePath("config").toLocal8Bit());
        const QString entry = dir_.filePath("config/autostart/norvane.desktop");
        const auto run = [](const char* value) {
            return runCommand(parseCommandLine({"norvane", "--autostart", value}));
        };

        QCOMPARE(run("on"), 0);
        QCOMPARE(run("on"), 0);
        QFile file(entry);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(file.readAll());
        file.close();
        QVERIFY(text.startsWith(QLatin1String("[Desktop Entry]\n")));
        // The Exec line is the test binary's own path. Under the quoting rules above, a plain path
        // comes back unquoted, so the comparison expects no quotes.
        QCOMPARE(execLineOf(text), QCoreApplication::applicationFilePath());
        QCOMPARE(QDir(dir_.filePath("config/autostart")).entryList(QDir::Files).size(), 1);

        QCOMPARE(run("off"), 0);
        QVERIFY(!QFile::exists(entry));
        QCOMPARE(run("off"), 0);
    }

    // A regular file is used as XDG_CONFIG_HOME, so no autostart directory can be made beneath it,
    // and the command is expected to exit 1.
    void autostartThatCannotBeWrittenExitsOne() {
        QFile blocker(dir_.filePath("blocker"));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        ScopedEnvironment config("XDG_CONFIG_HOME", blocker.fileName().toLocal8Bit());
        QCOMPARE(runCommand(parseCommandLine({"norvane", "--autostart", "on"})), 1);
    }

    // The demo mode replaces whatever tunnel and rule tool the platform had before it.
    void demoModeNeitherConnectsNorChangesARule() {
        // A QPointer becomes null once its object is deleted. The check at the end uses this to
        // prove the platform's original tunnel is gone, not merely bypassed.
        QPointer<FakeTunnelComponent> tunnel;
        test::TestClient client([&](Platform& platform) {
            tunnel = dynamic_cast<FakeTunnelComponent*>(platform.tunnel.get());
            // A rule tool that runs commands through the platform's commandRunner is installed
            // before useDemoMode. The empty runs list afterwards then shows that demo mode
            // replaced it too.
            platform.ruleTool = std::make_unique<NetshRuleTool>(
                *platform.commandRunner, QStringLiteral("C:\\Windows\\System32\\cmd.exe"));
            useDemoMode(platform);
        });
        VpnService& vpn = client->vpn;

        // Connecting fails with exactly kDemoConnectRefusal, and the status read afterwards must
        // not count as connected.
        QCOMPARE(failureOf([&] { return vpn.connect(test::kSampleTunnelConfig); }),
                 QString::fromLatin1(kDemoConnectRefusal));
        QVERIFY(!VpnService::isConnectedStatus(awaitTask(vpn.getStatus())));
        // Blocking traffic and disconnecting are both awaited to the end. Neither may run a
        // command or start monitoring, as the checks below show.
        awaitTask(vpn.blockTraffic());
        awaitTask(vpn.disconnect());

        QVERIFY2(!tunnel, "the platform's tunnel was replaced, so no request could reach it");
        QVERIFY(client.fakes.runner->runs.isEmpty());
        QVERIFY(!vpn._monitoring());
    }
};

// QTEST_GUILESS_MAIN runs the tests under a QCoreApplication, so no GUI is needed.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_command_line.moc"
