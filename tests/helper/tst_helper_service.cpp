// The privileged helper on a private system bus of the test's own: who may call it, what it
// refuses, and that its answers reach the client's tunnel component and rule tool. Stand-in
// tools record what the helper runs; polkit is a fake object of the test on that bus.
#include "core/errors.h"
#include "platform/linux/helper_client.h"
#include "platform/linux/helper_rule_tool.h"
#include "platform/linux/helper_tunnel_component.h"
#include "support/await_task.h"
#include "support/tunnel_fixtures.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>
#include <csignal>

using namespace norvane;
using namespace norvane::test;

namespace {

const QString& kConfig = kSampleTunnelConfig;

// polkit's authority as the helper sees it: answers every CheckAuthorization with `grant`.
class FakeAuthority : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PolicyKit1.Authority")
public:
    bool grant = false;
    QStringList actions;

public slots:
    void CheckAuthorization(const QDBusMessage& call) {
        actions.append(call.arguments().value(1).toString());
        setDelayedReply(true);
        QDBusArgument result;
        result.beginStructure();
        result << grant << false << QMap<QString, QString>();
        result.endStructure();
        connection().send(call.createReply(QVariantList{QVariant::fromValue(result)}));
    }
};

struct CallResult {
    int exitCode = 0;
    QString output;
};

}  // namespace

class HelperServiceTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir_;
    QProcess bus_;
    QProcess helper_;
    QString address_;
    FakeAuthority authority_;
    std::optional<QDBusConnection> polkitBus_;

    QString runsLog() const { return dir_.filePath(QStringLiteral("tools/runs.log")); }
    QStringList runs() const {
        QFile log(runsLog());
        if (!log.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

    // Calls the helper from a process that is not root (as nobody when the test is root), the
    // way a desktop user's client does.
    CallResult callAsUser(const QString& method, const QStringList& arguments = {}) {
        QStringList command{QStringLiteral("dbus-send"),
                            QStringLiteral("--bus=") + address_,
                            QStringLiteral("--print-reply"),
                            QStringLiteral("--dest=net.norvane.Helper1"),
                            QStringLiteral("/net/norvane/Helper1"),
                            QStringLiteral("net.norvane.Helper1.") + method};
        for (const QString& argument : arguments)
            command.append(QStringLiteral("string:") + argument);
        if (geteuid() == 0) {
            command =
                QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                            QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")} +
                command;
        }
        // The fake polkit answers from this thread, so the wait keeps the event loop running.
        QProcess process;
        QSignalSpy finished(&process, &QProcess::finished);
        process.start(command.takeFirst(), command);
        finished.wait(30000);
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput() +
                                                      process.readAllStandardError())};
    }

    QProcessEnvironment helperEnvironment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
        return environment;
    }

    // The helper with the stand-in tools and `options`, serving once this returns.
    void startHelper(const QStringList& options = {}) {
        helper_.setProcessEnvironment(helperEnvironment());
        helper_.setProcessChannelMode(QProcess::ForwardedChannels);
        helper_.start(
            QStringLiteral(NORVANE_HELPER_PROGRAM),
            QStringList{QStringLiteral("--test-tools"), dir_.filePath(QStringLiteral("tools"))} +
                options);
        QVERIFY(helper_.waitForStarted());
        QDBusConnection bus = ownBus();
        QTRY_VERIFY(bus.interface()->isServiceRegistered(QStringLiteral("net.norvane.Helper1")));
    }

    QDBusConnection ownBus() {
        return QDBusConnection::connectToBus(address_, QStringLiteral("test-client"));
    }

private slots:
    void initTestCase() {
        QVERIFY(dir_.isValid());
        const QString data = QStringLiteral(NORVANE_TEST_DATA_DIR "/helper/");
        QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("tools")));
        for (const char* name : {"env", "wg-quick", "wg", "ip", "nft"}) {
            const QString tool = dir_.filePath(QStringLiteral("tools/") + QLatin1String(name));
            QVERIFY(QFile::copy(data + QStringLiteral("stand-in-tool.sh"), tool));
            QFile(tool).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        }

        bus_.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + data + QStringLiteral("system-bus.conf"),
                    QStringLiteral("--print-address"), QStringLiteral("--nofork")});
        QVERIFY2(bus_.waitForStarted(), "dbus-daemon is not installed");
        QTRY_VERIFY(bus_.canReadLine());
        address_ = QString::fromUtf8(bus_.readLine()).trimmed();

        polkitBus_ = QDBusConnection::connectToBus(address_, QStringLiteral("polkit"));
        QVERIFY(polkitBus_->registerObject(QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
                                           &authority_, QDBusConnection::ExportAllSlots));
        QVERIFY(polkitBus_->registerService(QStringLiteral("org.freedesktop.PolicyKit1")));

        startHelper();
    }

    void cleanupTestCase() {
        helper_.kill();
        helper_.waitForFinished();
        bus_.kill();
        bus_.waitForFinished();
    }

    void init() {
        QFile::remove(runsLog());
        authority_.grant = true;
        authority_.actions.clear();
    }

    void callersNeedPolkitsGrant_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("add block rule") << "AddBlockRule" << QStringList();
        QTest::newRow("delete rule") << "DeleteRule" << QStringList{"NorvaneKillSwitch"};
        QTest::newRow("start") << "Start" << QStringList{kConfig};
        QTest::newRow("stage") << "Stage" << QStringList();
    }
    void callersNeedPolkitsGrant() {
        QFETCH(QString, method);
        QFETCH(QStringList, arguments);
        authority_.grant = false;
        const CallResult result = callAsUser(method, arguments);
        QVERIFY2(result.exitCode != 0, qPrintable(result.output));
        QVERIFY2(result.output.contains("net.norvane.Helper1.Error.NotAuthorized"),
                 qPrintable(result.output));
        QCOMPARE(authority_.actions, QStringList{"net.norvane.helper.connect"});
        QCOMPARE(runs(), QStringList());
    }

    void grantedCallerChangesRules() {
        CallResult result = callAsUser(QStringLiteral("AddBlockRule"));
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QVERIFY(result.output.contains("int32 0"));
        QCOMPARE(runs().size(), 1);
        QVERIFY2(runs().first().startsWith("nft add table inet norvane_killswitch"),
                 qPrintable(runs().first()));
        QCOMPARE(authority_.actions, QStringList{"net.norvane.helper.connect"});

        result = callAsUser(QStringLiteral("PresentRules"));
        QVERIFY2(result.output.contains("\"NorvaneKillSwitch\""), qPrintable(result.output));
    }

    void badArgumentsAreRefused_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("argument");
        QString config = kConfig;
        QTest::newRow("PostUp line")
            << "Start" << QString(config).insert(config.indexOf("Address"), "PostUp = id\n");
        QTest::newRow("control character")
            << "Start" << QString(config).insert(config.indexOf("Address"), "\x1b[2J");
        QTest::newRow("oversized config") << "Start" << config + QString(64 * 1024, '#');
        QTest::newRow("address with nft syntax") << "AddAllowRule"
                                                 << "192.0.2.1 ; flush ruleset";
        QTest::newRow("bad address") << "AddAllowRule"
                                     << "192.0.2.256";
        QTest::newRow("foreign rule name") << "DeleteRule"
                                           << "NorvaneAllow_\" accept";
        QTest::newRow("tunnel name with a path") << "Initialize"
                                                 << "../etc/passwd";
    }
    void badArgumentsAreRefused() {
        QFETCH(QString, method);
        QFETCH(QString, argument);
        const CallResult result = callAsUser(method, {argument});
        QVERIFY2(result.output.contains("net.norvane.Helper1.Error.InvalidArgument"),
                 qPrintable(result.output));
        QCOMPARE(runs(), QStringList());
    }

    void engagementIsOneChange() {
        HelperRuleTool rules(ownBus());
        QCOMPARE(awaitTask(rules.addKillSwitchRules({"192.0.2.10", "192.0.2.11"})).exitCode, 0);
        // Allow rules in the list's order, then the block rule, all in one nft transaction.
        const QStringList done = runs();
        QCOMPARE(done.size(), 1);
        const QString& run = done.first();
        QVERIFY2(run.startsWith("nft add table inet norvane_killswitch ;"), qPrintable(run));
        const qsizetype first = run.indexOf("\"NorvaneAllow_192.0.2.10\"");
        const qsizetype second = run.indexOf("\"NorvaneAllow_192.0.2.11\"");
        const qsizetype block = run.indexOf("add rule inet norvane_killswitch output oifname");
        QVERIFY2(first > 0 && first < second && second < block, qPrintable(run));
        QCOMPARE(run.count("\"NorvaneKillSwitch\""), 2);  // output and forward
    }

    void engagementWithBadAddressesIsRefused_data() {
        QTest::addColumn<QStringList>("addresses");
        QTest::newRow("nft syntax") << QStringList{"192.0.2.10", "192.0.2.1 ; flush ruleset"};
        QTest::newRow("too many") << QStringList(17, "192.0.2.10");
    }
    void engagementWithBadAddressesIsRefused() {
        QFETCH(QStringList, addresses);
        // Past the client's own checks: straight onto the bus.
        QDBusMessage call = QDBusMessage::createMethodCall(
            helper::kService, helper::kPath, helper::kInterface, "AddKillSwitchRules");
        call << addresses;
        const QDBusMessage reply = ownBus().call(call);
        QCOMPARE(reply.errorName(), QString::fromLatin1(helper::kInvalidArgument));
        QCOMPARE(runs(), QStringList());
    }

    void clientSideTalksToTheHelper() {
        // The test is the client here, as root or as a user with polkit's grant.
        QDBusConnection bus = ownBus();
        HelperRuleTool rules(bus);
        const CommandResult deleted = awaitTask(rules.deleteRule("NorvaneKillSwitch"));
        QCOMPARE(deleted.exitCode, 0);
        QCOMPARE(runs().mid(1),
                 QStringList{"nft delete rule inet norvane_killswitch output handle 3 ; delete "
                             "rule inet norvane_killswitch forward handle 4 ; delete table inet "
                             "norvane_killswitch"});
        QCOMPARE(awaitTask(rules.presentRules()),
                 std::optional<QStringList>(QStringList{"NorvaneKillSwitch"}));

        HelperTunnelComponent tunnel(bus);
        QSignalSpy stages(&tunnel, &TunnelComponent::stageChanged);
        awaitTask(tunnel.initialize("nvtest0"));
        QCOMPARE(awaitTask(tunnel.stage()),
                 std::optional<TunnelComponent::Stage>(TunnelComponent::Stage::Disconnected));
        awaitTask(tunnel.stop());
        QTRY_COMPARE(stages.size(), 1);
        QCOMPARE(stages.at(0).at(0).value<TunnelComponent::Stage>(),
                 TunnelComponent::Stage::Disconnected);
    }

    // Ends the helper.
    void helperGoingAwayIsReported() {
        QDBusConnection bus = ownBus();
        // "lo" stands in for a tunnel interface that exists; the stand-in wg reports a handshake.
        HelperTunnelComponent running(bus);
        HelperTunnelComponent stopped(bus);
        awaitTask(running.initialize("lo"));
        awaitTask(running.start(kConfig));
        awaitTask(stopped.initialize("lo"));
        awaitTask(stopped.start(kConfig));
        awaitTask(stopped.stop());
        QSignalSpy runningStages(&running, &TunnelComponent::stageChanged);
        QSignalSpy stoppedStages(&stopped, &TunnelComponent::stageChanged);

        QCOMPARE(::kill(static_cast<pid_t>(helper_.processId()), SIGKILL), 0);
        QTRY_COMPARE(runningStages.size(), 1);
        QCOMPARE(runningStages.at(0).at(0).value<TunnelComponent::Stage>(),
                 TunnelComponent::Stage::Unknown);
        QCOMPARE(stoppedStages.size(), 0);
        helper_.waitForFinished();
    }

    // No helper is left.
    void missingHelperIsSaidPlainly() {
        helper_.kill();
        helper_.waitForFinished();
        HelperRuleTool rules(ownBus());
        QCOMPARE(failureOf([&] { return rules.addBlockRule(); }), helper::notInstalledText());
    }

    void allowedUserNeedsNoPolkit() {
        if (geteuid() != 0) QSKIP("only root may start the helper with --allow-uid");
        startHelper({QStringLiteral("--allow-uid"), QStringLiteral("65534")});
        authority_.grant = false;
        const CallResult result = callAsUser(QStringLiteral("PresentRules"));
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        QCOMPARE(authority_.actions, QStringList());
    }

    void allowUidTakesOnlyOtherUsersFromRoot_data() {
        QTest::addColumn<QString>("uid");
        QTest::addColumn<bool>("asRoot");
        QTest::newRow("root itself") << "0" << true;
        QTest::newRow("not a number") << "65534 --test-tools /tmp" << true;
        QTest::newRow("started by a user") << "65534" << false;
    }
    void allowUidTakesOnlyOtherUsersFromRoot() {
        QFETCH(QString, uid);
        QFETCH(bool, asRoot);
        if (geteuid() != 0) QSKIP("needs root to tell root from a user");
        QStringList command{QStringLiteral(NORVANE_HELPER_PROGRAM), QStringLiteral("--allow-uid"),
                            uid};
        if (!asRoot) {
            command =
                QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                            QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")} +
                command;
        }
        QProcess helper;
        helper.setProcessEnvironment(helperEnvironment());
        helper.start(command.takeFirst(), command);
        QVERIFY(helper.waitForFinished(10'000));
        QCOMPARE(helper.exitCode(), 2);
    }
};

QTEST_GUILESS_MAIN(HelperServiceTest)
#include "tst_helper_service.moc"
