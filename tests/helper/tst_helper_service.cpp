// The privileged helper on a private system bus of the test's own: who may call it, what it
// refuses, what it runs, and that the client's side follows it. Stand-in tools record what the
// helper runs and keep a small world of interfaces and tables in files (see
// stand-in-tool.sh); polkit is a fake object of the test on that bus.
#include "core/errors.h"
#include "platform/linux/helper_client.h"
#include "platform/linux/helper_tunnel_component.h"
#include "support/await_task.h"
#include "support/tunnel_fixtures.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QDir>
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

// Text every Connect below sends unless a test changes it; it passes the helper's checks.
const QString& kConfig = kSampleTunnelConfig;
// Used both as uid and gid when setpriv runs dbus-send.
constexpr uint kUser = 65534;   // the caller who connects
constexpr uint kOtherUser = 1;  // someone else on the same machine ("daemon")
// Upper bound of finish()'s wait; a dbus-send still running then is read as it stands.
constexpr int kCallWaitMs = 30'000;

// polkit's authority as the helper sees it: answers every CheckAuthorization with `grant`.
class FakeAuthority : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.PolicyKit1.Authority")
public:
    // init sets it to true; only the polkit tests refuse.
    bool grant = false;
    // Action ids in the order asked, taken from the call's second argument.
    QStringList actions;

public slots:
    // Takes the raw message so it can answer itself: the reply is polkit's result structure
    // (authorised, challenge, details). setDelayedReply stops QtDBus from sending its own empty
    // reply for this void slot.
    void CheckAuthorization(const QDBusMessage& call) {
        actions.append(call.arguments().value(1).toString());
        setDelayedReply(true);
        QDBusArgument result;
        result.beginStructure();
        result << grant << false << QMap<QString, QString>();
        result.endStructure();
        connection().send(call.createReply(QVariantList{QVariant::fromValue(result)}));
    }
    // Exposed so the interface offers the method; it does nothing.
    void CancelCheckAuthorization(const QString&) {}
};

// What dbus-send left: its exit code, and stdout followed by stderr.
struct CallResult {
    int exitCode = 0;
    QString output;
    // Both parts are needed: the error name appears only together with a nonzero exit.
    bool failedWith(const char* error) const { return exitCode != 0 && output.contains(error); }
};

// True when the process has no /proc entry or has ended and awaits reaping.
bool processGone(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    // A missing entry means the process is already gone and reaped.
    if (!stat.open(QIODevice::ReadOnly)) return true;
    // A zombie has ended; only its parent has not looked yet.
    return stat.readAll().split(' ').value(2) == "Z";
}

}  // namespace

// The bus and fake polkit live for the whole case; each test gets an emptied tool world and a
// newly started helper from init.
class HelperServiceTest : public QObject {
    Q_OBJECT

private:
    // Holds tools/ (the copied tool script and the files it keeps) and state/ (the helper's state
    // directory).
    QTemporaryDir dir_;
    QProcess bus_;
    QProcess helper_;
    QString address_;
    FakeAuthority authority_;
    // Optional because the connection can only be made in initTestCase, once the bus address is
    // known.
    std::optional<QDBusConnection> polkitBus_;

    // With an empty name this is the tools directory itself, passed to the helper as --test-tools.
    QString tool(const QString& name) const {
        return dir_.filePath(QStringLiteral("tools/") + name);
    }
    QString stateDir() const { return dir_.filePath(QStringLiteral("state")); }
    // One line per tool run, in order; empty when no tool has run yet and runs.log is missing.
    QStringList runs() const {
        QFile log(tool(QStringLiteral("runs.log")));
        if (!log.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    // Overwrites: some files act as switches by existing at all ("silent", "hang-wg-quick"),
    // others by their content ("links", "tables", "handshake-age").
    void writeToolFile(const QString& name, const QByteArray& content) {
        QFile file(tool(name));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
    }

    // Calls the helper as the user `uid` (0: root) with dbus-send, the way any program can;
    // answers once the call is out (finish() waits for its reply).
    std::unique_ptr<QProcess> startCall(uint uid, const QString& method,
                                        const QStringList& arguments = {}) {
        // --print-reply makes dbus-send wait and print the answer; values show as `string "…"` or
        // `boolean …`, which the tests search for.
        QStringList command{QStringLiteral("dbus-send"),
                            QStringLiteral("--bus=") + address_,
                            QStringLiteral("--print-reply"),
                            QStringLiteral("--reply-timeout=60000"),
                            QStringLiteral("--dest=net.norvane.Helper1"),
                            QStringLiteral("/net/norvane/Helper1"),
                            QStringLiteral("net.norvane.Helper1.") + method};
        // Each argument goes as one string, so a whole configuration with newlines is a single
        // parameter.
        for (const QString& argument : arguments)
            command.append(QStringLiteral("string:") + argument);
        // The test runs as root, so uid 0 calls directly; other users come through setpriv, which
        // sets real and effective uid and gid and drops extra groups, so the bus sees that user
        // alone.
        if (uid != 0) {
            command = QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=%1").arg(uid),
                                  QStringLiteral("--regid=%1").arg(uid),
                                  QStringLiteral("--clear-groups")} +
                      command;
        }
        auto process = std::make_unique<QProcess>();
        // takeFirst leaves only the arguments in `command`.
        process->start(command.takeFirst(), command);
        process->waitForStarted();
        return process;
    }
    // The fake polkit answers from this thread, so the wait keeps the event loop running.
    static CallResult finish(QProcess& process) {
        (void)QTest::qWaitFor([&] { return process.state() == QProcess::NotRunning; }, kCallWaitMs);
        // dbus-send prints errors on stderr, so both streams are kept for failedWith.
        return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput() +
                                                      process.readAllStandardError())};
    }
    CallResult call(uint uid, const QString& method, const QStringList& arguments = {}) {
        // The QProcess from startCall lives until finish returns, then is destroyed.
        return finish(*startCall(uid, method, arguments));
    }

    QProcessEnvironment helperEnvironment() const {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The helper takes this as its system bus, so it serves on the test's private daemon.
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
        return environment;
    }

    // The helper with the stand-in tools and `options`, serving once this returns.
    void startHelper(const QStringList& options = {}) {
        // Any earlier helper is killed first, so restarts always start a new process.
        stopHelper();
        helper_.setProcessEnvironment(helperEnvironment());
        // The helper's output goes to the test's own output, where failures can be read.
        helper_.setProcessChannelMode(QProcess::ForwardedChannels);
        helper_.start(QStringLiteral(NORVANE_HELPER_PROGRAM),
                      QStringList{QStringLiteral("--test-tools"), tool(QString()),
                                  QStringLiteral("--state-dir"), stateDir(),
                                  QStringLiteral("--test-answer-wait"), QStringLiteral("5000")} +
                          options);
        QVERIFY(helper_.waitForStarted());
        QDBusConnection bus = ownBus();
        // Returns only once the helper owns its name; calls made before that would fail.
        QTRY_VERIFY(bus.interface()->isServiceRegistered(QStringLiteral("net.norvane.Helper1")));
    }
    void stopHelper() {
        if (helper_.state() == QProcess::NotRunning) return;
        // Killed, not asked to stop: the helper gets no chance to clean up, which the restart
        // tests rely on.
        helper_.kill();
        helper_.waitForFinished();
    }

    QDBusConnection ownBus() {
        // The same name returns the same connection after the first call.
        return QDBusConnection::connectToBus(address_, QStringLiteral("test-client"));
    }

    // No tunnel, no owner, no marks: the helper's world as at a first start.
    void resetWorld() {
        // Every file the tools keep between runs, so no switch or record carries over to the next
        // test.
        for (const char* name : {"runs.log", "links", "tables", "last.conf", "silent",
                                 "handshake-age", "hang-wg-quick", "hung.pid"}) {
            QFile::remove(tool(QLatin1String(name)));
        }
        // No state.json: the helper finds no owner and no tunnel.
        QDir(stateDir()).removeRecursively();
    }

private slots:
    void initTestCase() {
        // Callers as other users need setpriv, which needs root.
        if (geteuid() != 0) QSKIP("the helper's state directory and callers as users need root");
        QVERIFY(dir_.isValid());
        const QString data = QStringLiteral(NORVANE_TEST_DATA_DIR "/helper/");
        QVERIFY(QDir(dir_.path()).mkdir(QStringLiteral("tools")));
        // One script under five tool names; it tells them apart by its name.
        for (const char* name : {"env", "wg-quick", "wg", "ip", "nft"}) {
            const QString path = tool(QLatin1String(name));
            QVERIFY(QFile::copy(data + QStringLiteral("stand-in-tool.sh"), path));
            QFile(path).setPermissions(QFile::ReadOwner | QFile::ExeOwner);
        }

        // A private daemon with the test's own configuration serves as the system bus for helper
        // and callers.
        bus_.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--config-file=") + data + QStringLiteral("system-bus.conf"),
                    QStringLiteral("--print-address"), QStringLiteral("--nofork")});
        QVERIFY2(bus_.waitForStarted(), "dbus-daemon is not installed");
        QTRY_VERIFY(bus_.canReadLine());
        // With --print-address the daemon's first output line is its address.
        address_ = QString::fromUtf8(bus_.readLine()).trimmed();

        // A connection of its own answers as polkit's authority, on the name and path the helper
        // asks.
        polkitBus_ = QDBusConnection::connectToBus(address_, QStringLiteral("polkit"));
        QVERIFY(polkitBus_->registerObject(QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
                                           &authority_, QDBusConnection::ExportAllSlots));
        QVERIFY(polkitBus_->registerService(QStringLiteral("org.freedesktop.PolicyKit1")));
    }

    void cleanupTestCase() {
        stopHelper();
        bus_.kill();
        bus_.waitForFinished();
    }

    void init() {
        stopHelper();
        resetWorld();
        authority_.grant = true;
        authority_.actions.clear();
        startHelper();
    }

    void callersNeedPolkitsGrant_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("connect") << "Connect" << QStringList{kConfig};
        QTest::newRow("disconnect") << "Disconnect" << QStringList();
        QTest::newRow("status") << "Status" << QStringList();
        QTest::newRow("clear kill switch") << "ClearKillSwitch" << QStringList();
    }
    void callersNeedPolkitsGrant() {
        QFETCH(QString, method);
        QFETCH(QStringList, arguments);
        authority_.grant = false;
        const CallResult result = call(kUser, method, arguments);
        QVERIFY2(result.failedWith("net.norvane.Helper1.Error.NotAuthorized"),
                 qPrintable(result.output));
        // Whatever the method, the helper asks for one action only, once.
        QCOMPARE(authority_.actions, QStringList{"net.norvane.helper.connect"});
        // Refused before any tool runs.
        QCOMPARE(runs(), QStringList());
    }

    void connectWritesItsOwnFileAndDisconnectTakesItDown() {
        // Comments and spacing of the caller's text do not reach wg-quick: the helper writes
        // the file from what it read.
        const CallResult connected = call(kUser, "Connect", {"# from the service\n" + kConfig});
        QVERIFY2(connected.exitCode == 0, qPrintable(connected.output));
        const QString file = QDir(stateDir()).filePath("norvane.conf");
        QVERIFY(runs().contains("wg-quick up " + file));
        // The tool's copy of the file wg-quick was given.
        QFile written(tool("last.conf"));
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(written.readAll());
        QVERIFY2(!text.contains('#') && text.startsWith("[Interface]\n"), qPrintable(text));
        QVERIFY2(!QFile::exists(file), "wg-quick's file must go once it has been read");

        // The state file: root's alone, the owner and the interface, never a key.
        QFile state(QDir(stateDir()).filePath("state.json"));
        QVERIFY(state.open(QIODevice::ReadOnly));
        // No read bits for group or others.
        QCOMPARE(state.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
        const QByteArray recorded = state.readAll();
        // 65534 is kUser, the caller of Connect; the key's field must not appear at all.
        QVERIFY2(recorded.contains("\"ownerUid\": 65534") && recorded.contains("\"norvane\"") &&
                     !recorded.contains("PrivateKey") && !recorded.contains("cGhwN0Onq1fwWDWn"),
                 recorded.constData());

        const CallResult status = call(kUser, "Status");
        QVERIFY2(status.output.contains("string \"connected\"") &&
                     status.output.contains("string \"norvane\""),
                 qPrintable(status.output));

        const CallResult disconnected = call(kUser, "Disconnect");
        QVERIFY2(disconnected.exitCode == 0, qPrintable(disconnected.output));
        // The disconnect reply must carry this string.
        QVERIFY2(disconnected.output.contains("string \"NorvaneKillSwitch\""),
                 qPrintable(disconnected.output));
        QVERIFY(runs().contains("wg-quick down " + file));
        // Disconnecting removes the state file.
        QVERIFY(!state.exists());
        QVERIFY(call(kUser, "Status").output.contains("string \"disconnected\""));
    }

    void hostileConfigurationIsRefused_data() {
        QTest::addColumn<QString>("config");
        const QString config = kConfig;
        // Position of the [Peer] header; the first row inserts a look-alike header before it.
        const qsizetype peer = config.indexOf("[Peer]");
        // wg-quick, in the C locale, does not take the line for a section header: the hook
        // would be the interface's.
        QTest::newRow("no-break space before [Peer], then PostUp")
            << QString(config).insert(peer, QString(QChar(0x00a0)) + "[Peer]\nPostUp = id\n");
        QTest::newRow("PostUp line")
            << QString(config).insert(config.indexOf("Address"), "PostUp = id\n");
        QTest::newRow("control character")
            << QString(config).insert(config.indexOf("Address"), "\x1b[2J");
        QTest::newRow("glob in an address")
            << QString(config).replace("198.51.100.2/32", "/root/*");
        // 64 KiB of '#' are only comment text, so this row is refused for its size alone.
        QTest::newRow("oversized") << config + QString(64 * 1024, '#');
    }
    void hostileConfigurationIsRefused() {
        QFETCH(QString, config);
        const CallResult result = call(kUser, "Connect", {config});
        QVERIFY2(result.failedWith("net.norvane.Helper1.Error.InvalidConfiguration"),
                 qPrintable(result.output));
        // Refused before any tool runs or any state is written.
        QCOMPARE(runs(), QStringList());
        QVERIFY(!QFile::exists(QDir(stateDir()).filePath("state.json")));
    }

    void anotherUserMayNotTouchTheTunnel_data() {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("disconnect") << "Disconnect" << QStringList();
        QTest::newRow("clear kill switch") << "ClearKillSwitch" << QStringList();
        QTest::newRow("connect over it") << "Connect" << QStringList{kConfig};
    }
    void anotherUserMayNotTouchTheTunnel() {
        QFETCH(QString, method);
        QFETCH(QStringList, arguments);
        // kUser connects first and becomes the tunnel's owner.
        QCOMPARE(call(kUser, "Connect", {kConfig}).exitCode, 0);
        // Only runs after this point are checked.
        const qsizetype before = runs().size();
        const CallResult refused = call(kOtherUser, method, arguments);
        QVERIFY2(refused.failedWith("net.norvane.Helper1.Error.NotAuthorized"),
                 qPrintable(refused.output));
        // Nothing but looks at the tunnel's handshake.
        for (const QString& run : runs().mid(before))
            QVERIFY2(run.startsWith("wg show"), qPrintable(run));
        // The refused call left the tunnel as it was.
        QVERIFY(call(kUser, "Status").output.contains("string \"connected\""));
        // Root may.
        QCOMPARE(call(0, "Disconnect").exitCode, 0);
        QVERIFY(call(kUser, "Status").output.contains("string \"disconnected\""));
    }

    void secondCallerWaitsForTheFirstConnect() {
        // The server stays silent until the test lets it answer.
        writeToolFile("silent", "");
        auto first = startCall(kUser, "Connect", {kConfig});
        // The helper has begun polling handshakes: the connect is under way and waits on the
        // silent server.
        QTRY_VERIFY(runs().filter(" latest-handshakes").size() > 0);
        // Root's disconnect is queued behind the running connect.
        auto second = startCall(0, "Disconnect");
        auto status = call(kOtherUser, "Status");  // answers at once, also meanwhile
        QVERIFY2(status.output.contains("string \"connecting\""), qPrintable(status.output));
        // The disconnect has not been answered yet.
        QVERIFY(second->state() != QProcess::NotRunning);
        QVERIFY(!runs().join('\n').contains("wg-quick down"));

        // The server answers from now on, so the connect can finish.
        QFile::remove(tool("silent"));
        const CallResult connected = finish(*first);
        QVERIFY2(connected.exitCode == 0, qPrintable(connected.output));
        const CallResult disconnected = finish(*second);
        QVERIFY2(disconnected.exitCode == 0, qPrintable(disconnected.output));
        // In the order asked for: the whole connect, then the disconnect.
        const QString done = runs().join('\n');
        // The endpoint query belongs to the connect, so it must lie between bringing the tunnel up
        // and taking it down.
        QVERIFY2(done.indexOf("wg-quick up") < done.indexOf("show norvane endpoints") &&
                     done.indexOf("show norvane endpoints") < done.indexOf("wg-quick down"),
                 qPrintable(done));
    }

    void workOfACallerWhoLeftIsDropped() {
        writeToolFile("silent", "");
        auto first = startCall(kUser, "Connect", {kConfig});
        QTRY_VERIFY(runs().filter(" latest-handshakes").size() > 0);
        authority_.actions.clear();
        auto gone = startCall(kUser, "Disconnect");
        // One authorisation asked means the helper has received the disconnect.
        QTRY_COMPARE(authority_.actions.size(), 1);  // the helper has its call
        gone->kill();  // its bus connection ends with it, before its turn
        gone->waitForFinished();
        QFile::remove(tool("silent"));
        // The connect completes, and the departed caller's disconnect never runs.
        QCOMPARE(finish(*first).exitCode, 0);
        QVERIFY(call(kUser, "Status").output.contains("string \"connected\""));
        QVERIFY(!runs().join('\n').contains("wg-quick down"));
    }

    void whatWeDidNotMakeIsLeftAlone_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("content");
        // An interface of the helper's name it did not create; the two rows below do the same with
        // wg-quick's tables.
        QTest::newRow("an interface of our name") << "links" << QByteArray("norvane 5\n");
        QTest::newRow("wg-quick's IPv4 table of our name")
            << "tables" << QByteArray("ip wg-quick-norvane\n");
        QTest::newRow("wg-quick's IPv6 table of our name")
            << "tables" << QByteArray("ip6 wg-quick-norvane\n");
    }
    void whatWeDidNotMakeIsLeftAlone() {
        QFETCH(QString, file);
        QFETCH(QByteArray, content);
        writeToolFile(file, content);
        const CallResult refused = call(kUser, "Connect", {kConfig});
        // Refused as Failed with a reason that names the conflict.
        QVERIFY2(refused.failedWith("net.norvane.Helper1.Error.Failed") &&
                     refused.output.contains("in use by another program"),
                 qPrintable(refused.output));
        // Disconnect and ClearKillSwitch still succeed, yet touch nothing of the foreign interface
        // or tables.
        QCOMPARE(call(kUser, "Disconnect").exitCode, 0);
        QCOMPARE(call(kUser, "ClearKillSwitch").exitCode, 0);
        // Looked at, never touched: no wg-quick, no deletion of its tables, no ip at all.
        for (const QString& run : runs()) {
            // Allowed are listings, and within the helper's own kill-switch table, a listing and
            // deleting rules.
            const bool look = run.startsWith("nft list table ") ||
                              run.startsWith("nft -j list table inet norvane_killswitch") ||
                              run.startsWith("nft delete rule inet norvane_killswitch");
            QVERIFY2(look, qPrintable(run));
        }
    }

    void commandPastItsDeadlineIsEnded() {
        // The helper kills a command after 300 ms.
        startHelper({"--test-command-deadline", "300"});
        // Makes wg-quick hang and write its own pid and its child's to hung.pid.
        writeToolFile("hang-wg-quick", "");
        const CallResult failed = call(kUser, "Connect", {kConfig});
        QVERIFY2(failed.failedWith("net.norvane.Helper1.Error.Failed"), qPrintable(failed.output));
        QFile pids(tool("hung.pid"));
        QVERIFY(pids.open(QIODevice::ReadOnly));
        const QList<QByteArray> hung = pids.readAll().trimmed().split(' ');
        // Exactly two pids: the tool and the child it started in its group.
        QCOMPARE(hung.size(), 2);
        // The tool and the child it started in its group.
        for (const QByteArray& pid : hung) QTRY_VERIFY(processGone(pid.toLongLong()));
    }

    void staleHandshakeIsNotConnected() {
        // A handshake older than 60 seconds no longer counts as connected.
        startHelper({"--reject-after", "60"});
        QCOMPARE(call(kUser, "Connect", {kConfig}).exitCode, 0);
        QVERIFY(call(kUser, "Status").output.contains("string \"connected\""));
        // 61 seconds exceeds the 60 allowed, so Status turns from "connected" to "reconnect".
        writeToolFile("handshake-age", "61");
        const CallResult status = call(kUser, "Status");
        QVERIFY2(status.output.contains("string \"reconnect\""), qPrintable(status.output));
    }

    void restartedHelperTakesItsTunnelBack() {
        QCOMPARE(call(kUser, "Connect", {kConfig}).exitCode, 0);
        // Killed: nothing of it ran at its end.
        startHelper();
        QVERIFY(call(kUser, "Status").output.contains("string \"connected\""));
        // Ownership survives the restart: another user is still refused.
        QVERIFY(call(kOtherUser, "Disconnect").failedWith("NotAuthorized"));

        // Now the tunnel goes while no helper runs: the next one cleans up after it, and the
        // kill switch stays with its owner.
        stopHelper();
        // An empty links file: the interface has vanished while no helper ran.
        writeToolFile("links", "");
        // Only the new helper's runs are recorded.
        QFile::remove(tool("runs.log"));
        startHelper();
        QTRY_VERIFY(runs().contains("nft delete table ip wg-quick-norvane"));
        // The kill switch engages for the drop the helper missed, at once or just after.
        CallResult status;
        // Each retry calls Status again; the assignment keeps the last output for the failure
        // message.
        QTRY_VERIFY2((status = call(kUser, "Status")).output.contains("boolean true"),
                     qPrintable(status.output));
        QVERIFY2(status.output.contains("string \"disconnected\""), qPrintable(status.output));
        QVERIFY(call(kOtherUser, "ClearKillSwitch").failedWith("NotAuthorized"));
        QCOMPARE(call(kUser, "Disconnect").exitCode, 0);
    }

    void clearingKeepsALiveTunnelGuardedAndLetsADroppedOneGo() {
        QCOMPARE(call(kUser, "Connect", {kConfig}).exitCode, 0);
        QFile state(QDir(stateDir()).filePath("state.json"));
        // Reopens the file on each call; false once it is gone.
        const auto meantUp = [&] {
            if (!state.open(QIODevice::ReadOnly)) return false;
            const bool up = state.readAll().contains("\"meantUp\": true");
            state.close();
            return up;
        };
        // The client's start-up clearing while its tunnel is up: the tunnel stays guarded.
        QCOMPARE(call(kUser, "ClearKillSwitch").exitCode, 0);
        // Clearing while the tunnel is up keeps meantUp true, so the kill switch still guards it.
        QVERIFY(meantUp());
        QVERIFY(call(kOtherUser, "Disconnect").failedWith("NotAuthorized"));

        // After a drop (seen by a restarted helper) the clearing is the user's way out.
        stopHelper();
        writeToolFile("links", "");
        startHelper();
        QTRY_VERIFY(call(kUser, "Status").output.contains("boolean true"));
        QCOMPARE(call(kUser, "ClearKillSwitch").exitCode, 0);
        // After a drop, clearing removes the state file altogether.
        QVERIFY(!state.exists());
        QVERIFY(call(kUser, "Status").output.contains("boolean false"));
    }

    void clientFollowsTheHelperAcrossARestart() {
        QDBusConnection bus = ownBus();
        HelperTunnelComponent tunnel(bus);
        // Stage changes, recorded in order with their values.
        QSignalSpy stages(&tunnel, &TunnelComponent::stageChanged);
        QSignalSpy engaged(tunnel.heldKillSwitch(), &HeldKillSwitch::engagedChanged);
        awaitTask(tunnel.start(kConfig));
        QTRY_VERIFY(
            stages.contains(QVariantList{QVariant::fromValue(TunnelComponent::Stage::Connected)}));

        stages.clear();
        stopHelper();
        // Exactly one signal when the helper goes: the stage is no longer known.
        QTRY_COMPARE(stages.size(), 1);
        QCOMPARE(stages.at(0).at(0).value<TunnelComponent::Stage>(),
                 TunnelComponent::Stage::Unknown);
        // While it is away, calls say so in the helper's own words, not "not installed".
        const QString away = failureOf([&] { return tunnel.stage(); });
        QCOMPARE(away, helper::goneText());

        // Back, with the tunnel dropped meanwhile: the component asks again and follows.
        writeToolFile("links", "");
        startHelper();
        QTRY_VERIFY(stages.size() > 1 && stages.last().at(0).value<TunnelComponent::Stage>() ==
                                             TunnelComponent::Stage::Disconnected);
        QTRY_VERIFY(tunnel.heldKillSwitch()->engaged());
        awaitTask(tunnel.heldKillSwitch()->clear());
        awaitTask(tunnel.stop());
        // Clearing, then stopping, leaves the kill switch released.
        QVERIFY(!tunnel.heldKillSwitch()->engaged());
    }

    void missingHelperIsSaidPlainly() {
        stopHelper();
        // No helper owns the name on the bus.
        HelperClient client(ownBus());
        QCOMPARE(failureOf([&] { return client.status(); }), helper::notInstalledText());
    }

    void errorsAreTypedByName_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("type");
        QTest::newRow("not authorized") << "net.norvane.Helper1.Error.NotAuthorized"
                                        << "permission";
        QTest::newRow("invalid configuration") << "net.norvane.Helper1.Error.InvalidConfiguration"
                                               << "config";
        QTest::newRow("no answer") << "net.norvane.Helper1.Error.NoAnswer"
                                   << "no answer";
        QTest::newRow("busy") << "net.norvane.Helper1.Error.Busy"
                              << "busy";
        QTest::newRow("failed") << "net.norvane.Helper1.Error.Failed"
                                << "error";
        QTest::newRow("gone before answering") << "org.freedesktop.DBus.Error.NoReply"
                                               << "gone";
    }
    void errorsAreTypedByName() {
        QFETCH(QString, name);
        QFETCH(QString, type);
        HelperClient client(ownBus());
        // The text is the helper's own and says nothing of the type.
        const QDBusError error(QDBusMessage::createError(name, "Exception: permission busy"));
        QString caught;
        try {
            client.throwFor(error);
        } catch (const PermissionError&) {
            caught = "permission";
        } catch (const InvalidTunnelConfigError&) {
            caught = "config";
        } catch (const NoServerAnswerError&) {
            caught = "no answer";
        } catch (const TunnelBusyError&) {
            caught = "busy";
        } catch (const TunnelServiceGoneError&) {
            caught = "gone";
        } catch (const Error&) {
            caught = "error";
        }
        QCOMPARE(caught, type);
    }

    void allowedUserNeedsNoPolkit() {
        // This uid may call without polkit.
        startHelper({QStringLiteral("--allow-uid"), QString::number(kUser)});
        authority_.grant = false;
        const CallResult result = call(kUser, "Status");
        QVERIFY2(result.exitCode == 0, qPrintable(result.output));
        // No authorisation was asked at all.
        QCOMPARE(authority_.actions, QStringList());
    }

    void rootOptionsAreRefusedOtherwise_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("asRoot");
        QTest::newRow("allow root itself") << QStringList{"--allow-uid", "0"} << true;
        // One argument holding spaces and another option: it is no number.
        QTest::newRow("allow a non-number")
            << QStringList{"--allow-uid", "65534 --test-tools /tmp"} << true;
        QTest::newRow("allow, started by a user") << QStringList{"--allow-uid", "65534"} << false;
        QTest::newRow("state directory, started by a user")
            << QStringList{"--state-dir", "/tmp/x"} << false;
        QTest::newRow("reject-after, started by a user")
            << QStringList{"--reject-after", "1"} << false;
    }
    void rootOptionsAreRefusedOtherwise() {
        QFETCH(QStringList, options);
        QFETCH(bool, asRoot);
        QStringList command = QStringList{QStringLiteral(NORVANE_HELPER_PROGRAM)} + options;
        if (!asRoot) {
            command =
                QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=65534"),
                            QStringLiteral("--regid=65534"), QStringLiteral("--clear-groups")} +
                command;
        }
        QProcess helper;
        helper.setProcessEnvironment(helperEnvironment());
        helper.start(command.takeFirst(), command);
        // Each start must end by itself within 10 s, with exit code 2.
        QVERIFY(helper.waitForFinished(10'000));
        QCOMPARE(helper.exitCode(), 2);
    }
};

// A QCoreApplication is enough: D-Bus and QProcess need an event loop but no widgets.
QTEST_GUILESS_MAIN(HelperServiceTest)
#include "tst_helper_service.moc"
