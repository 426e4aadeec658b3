// Tunnel control and the kill switch over a fake tunnel component and recorded netsh runs.
#include "build_settings.h"
#include "core/errors.h"
#include "core/timings.h"
#include "platform/platform.h"
#include "platform/windows/netsh_rule_tool.h"
#include "services/kill_switch.h"
#include "services/vpn_service.h"
#include "support/await_task.h"
#include "support/fakes/fake_tunnel_component.h"
#include "support/fakes/recording_command_runner.h"
#include "support/fakes/recording_rule_tool.h"
#include "support/test_environment.h"
#include "support/tunnel_fixtures.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace norvane;
using namespace norvane::test;

namespace {
const QString kShell = QStringLiteral("C:\\Windows\\System32\\cmd.exe");

// The full argument list cmd.exe receives for a firewall command: "/c", the netsh path,
// "advfirewall", "firewall", then the rule arguments. For example, netsh({"delete", "rule",
// "name=NorvaneKillSwitch"}) yields seven items.
QStringList netsh(QStringList arguments) {
    return QStringList{"/c", "C:\\Windows\\System32\\netsh.exe", "advfirewall", "firewall"} +
           arguments;
}

// The four runs of an engagement in order: one allow rule per allow-list address, then the block
// rule last.
QList<QStringList> engagingRuns() {
    QList<QStringList> runs;
    for (const char* address : {"192.0.2.10", "192.0.2.11", "192.0.2.12"}) {
        const QString a = QString::fromLatin1(address);
        runs.append(netsh({"add", "rule", "name=NorvaneAllow_" + a, "dir=out", "action=allow",
                           "protocol=any", "remoteip=" + a, "enable=yes"}));
    }
    runs.append(netsh({"add", "rule", "name=NorvaneKillSwitch", "dir=out", "action=block",
                       "protocol=any", "enable=yes"}));
    return runs;
}

// The four deletions of a clearing: the block rule first, then the allow rules in list order.
QList<QStringList> clearingRuns() {
    QList<QStringList> runs;
    for (const char* name : {"NorvaneKillSwitch", "NorvaneAllow_192.0.2.10",
                             "NorvaneAllow_192.0.2.11", "NorvaneAllow_192.0.2.12"}) {
        runs.append(netsh({"delete", "rule", QStringLiteral("name=") + QLatin1String(name)}));
    }
    return runs;
}
}  // namespace

// The kill switch of a tunnel component whose privileged side keeps it (the Linux helper).
class FakeHeldKillSwitch : public HeldKillSwitch {
public:
    // Reports the state set through setEngaged(); clear() is the other thing that changes it.
    bool engaged() const override { return engaged_; }
    // Counts calls, drops the engaged state (emitting the change if it was engaged), and returns
    // two deletions with exit codes 0 and 1. The service is expected to log those, as
    // heldKillSwitchIsFollowed checks.
    QCoro::Task<QList<Deletion>> clear() override {
        ++clears;
        setEngaged(false);
        co_return QList<Deletion>{{"NorvaneKillSwitch", 0}, {"NorvaneAllow_192.0.2.10", 1}};
    }
    // Emits engagedChanged only on a real change, so setting the same state twice reports it once.
    void setEngaged(bool engaged) {
        if (engaged_ == engaged) return;
        engaged_ = engaged;
        emit engagedChanged(engaged);
    }
    int clears = 0;

private:
    bool engaged_ = false;
};

// A fake tunnel component whose kill switch is kept on the privileged side; heldKillSwitch() hands
// out its own FakeHeldKillSwitch member.
class HeldTunnelComponent : public FakeTunnelComponent {
public:
    HeldKillSwitch* heldKillSwitch() override { return &held; }
    FakeHeldKillSwitch held;
};

class VpnServiceTest : public QObject {
    Q_OBJECT

private:
    // ownedTunnel_ owns the fake tunnel and tunnel_ is a plain view of it, valid until rebuild()
    // is given another tunnel.
    std::unique_ptr<FakeTunnelComponent> ownedTunnel_;
    FakeTunnelComponent* tunnel_ = nullptr;
    // Owned here and handed by reference to each rule tool that netsh() builds, so it lives across
    // rebuilds.
    std::unique_ptr<RecordingCommandRunner> ownedRunner_;
    RecordingCommandRunner* runner_ = nullptr;
    std::unique_ptr<RuleTool> rules_;
    std::unique_ptr<KillSwitch> killSwitch_;
    std::unique_ptr<VpnService> vpn_;
    // Created in init() and deleted in cleanup(); tests read the service's log lines through it.
    LogCapture* log_ = nullptr;

    // A new service (and kill switch) over `rules` and `tunnel` (the present tunnel when none).
    void rebuild(std::unique_ptr<RuleTool> rules,
                 std::unique_ptr<FakeTunnelComponent> tunnel = nullptr) {
        // The service is destroyed first and the kill switch second, because the service was built
        // over the kill switch, and the kill switch over the tunnel and rule tool that are
        // replaced next.
        vpn_.reset();
        killSwitch_.reset();
        // Without a new tunnel, the present one is kept with its recorded requests and settings,
        // while the kill switch and service are built afresh.
        if (tunnel) ownedTunnel_ = std::move(tunnel);
        tunnel_ = ownedTunnel_.get();
        rules_ = std::move(rules);
        killSwitch_ = std::make_unique<KillSwitch>(*tunnel_, rules_.get());
        vpn_ = std::make_unique<VpnService>(*tunnel_, *killSwitch_);
    }
    // A netsh rule tool over the recording runner, so its commands are recorded with kShell as the
    // program.
    std::unique_ptr<RuleTool> netsh() { return std::make_unique<NetshRuleTool>(*runner_, kShell); }
    // Rebuilds the service over a rule tool that records its changes, and answers that tool.
    RecordingRuleTool* useRecordingRules() {
        // The raw handle stays valid as long as rules_ keeps the tool, that is, until the next
        // rebuild or cleanup.
        auto rules = std::make_unique<RecordingRuleTool>();
        RecordingRuleTool* handle = rules.get();
        rebuild(std::move(rules));
        return handle;
    }

    // For what must not happen: a timer of the monitor's interval, started after it, has fired
    // `passes` times, so a monitor still running would have made as many checks.
    void waitPasses(int passes) {
        // Runs its own timer at the monitor interval and waits until it has fired `passes` times.
        // QTRY_VERIFY gives up after its default timeout, so the short interval has to fit that
        // many ticks within it.
        QTimer pass;
        QSignalSpy ticks(&pass, &QTimer::timeout);
        pass.start(timings().monitorInterval);
        QTRY_VERIFY(ticks.size() >= passes);
    }

private slots:
    // Only the first entry is compared, while engagingRuns() and clearingRuns() also spell out .11
    // and .12.
    void initTestCase() {
        // The allow list these tests expect is the development build's.
        QCOMPARE(QString::fromLatin1(settings::kKillSwitchAllow[0]), QStringLiteral("192.0.2.10"));
    }

    // Short timings are set before the service is built. Every test starts from a fresh runner,
    // fake tunnel and netsh rule tool, with the log captured from here until cleanup.
    void init() {
        setTimings(shortTimings());
        ownedRunner_ = std::make_unique<RecordingCommandRunner>();
        runner_ = ownedRunner_.get();
        rebuild(netsh(), std::make_unique<FakeTunnelComponent>());
        log_ = new LogCapture;
    }

    void cleanup() {
        // Ends the monitor of this test; checks still out find it gone.
        vpn_.reset();
        // The kill switch goes after the service that refers to it.
        killSwitch_.reset();
        // Releasing a held stage query or start lets those suspended requests finish after the
        // service is already gone.
        tunnel_->releaseStage();
        tunnel_->releaseStart();
        // The rule tool goes after the kill switch that was given it.
        rules_.reset();
        delete log_;
    }

    // Rows map the tunnel's stage code to the status a query returns. Codes must match exactly: no
    // answer, an unknown code, a stage name such as "preparing", and "Connected" with a capital
    // all give VpnStage.disconnected, while "denied" keeps its own stage here.
    void statusQuery_data() {
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("status");
        QTest::newRow("connected") << true << "connected"
                                   << "VpnStage.connected";
        QTest::newRow("connecting") << true << "connecting"
                                    << "VpnStage.connecting";
        QTest::newRow("disconnecting") << true << "disconnecting"
                                       << "VpnStage.disconnecting";
        QTest::newRow("disconnected") << true << "disconnected"
                                      << "VpnStage.disconnected";
        QTest::newRow("wait_connection") << true << "wait_connection"
                                         << "VpnStage.waitingConnection";
        QTest::newRow("authenticating") << true << "authenticating"
                                        << "VpnStage.authenticating";
        QTest::newRow("reconnect") << true << "reconnect"
                                   << "VpnStage.reconnect";
        QTest::newRow("no_connection") << true << "no_connection"
                                       << "VpnStage.noConnection";
        QTest::newRow("prepare") << true << "prepare"
                                 << "VpnStage.preparing";
        QTest::newRow("denied keeps its stage") << true << "denied"
                                                << "VpnStage.denied";
        QTest::newRow("exiting") << true << "exiting"
                                 << "VpnStage.exiting";
        QTest::newRow("no answer") << false << ""
                                   << "VpnStage.disconnected";
        QTest::newRow("unknown code") << true << "tunnel_up"
                                      << "VpnStage.disconnected";
        QTest::newRow("stage name is not a code") << true << "preparing"
                                                  << "VpnStage.disconnected";
        QTest::newRow("codes are exact") << true << "Connected"
                                         << "VpnStage.disconnected";
    }
    // For a row without an answer, the fake's code is set to nullopt, so the stage query comes
    // back empty.
    void statusQuery() {
        QFETCH(bool, answers);
        QFETCH(QString, code);
        QFETCH(QString, status);
        tunnel_->code = answers ? std::optional<QString>(code) : std::nullopt;
        QCOMPARE(awaitTask(vpn_->getStatus()), status);
    }

    // Through the stream the same codes map differently outside the known set: an unknown or empty
    // code reads as noConnection rather than disconnected, and "denied" reads as disconnected.
    void statusStream_data() {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("status");
        QTest::newRow("connected") << "connected"
                                   << "VpnStage.connected";
        QTest::newRow("wait_connection") << "wait_connection"
                                         << "VpnStage.waitingConnection";
        QTest::newRow("prepare") << "prepare"
                                 << "VpnStage.preparing";
        QTest::newRow("no_connection") << "no_connection"
                                       << "VpnStage.noConnection";
        QTest::newRow("denied reads as disconnected") << "denied"
                                                      << "VpnStage.disconnected";
        QTest::newRow("unknown code") << "tunnel_up"
                                      << "VpnStage.noConnection";
        QTest::newRow("empty code") << ""
                                    << "VpnStage.noConnection";
    }
    // Two subscribers each get exactly one status per pushed report, and subscribing alone sends
    // the tunnel no request.
    void statusStream() {
        QFETCH(QString, code);
        QFETCH(QString, status);
        auto first = vpn_->statusStream();
        auto second = vpn_->statusStream();
        QSignalSpy firstSpy(first.get(), &StatusStream::status);
        QSignalSpy secondSpy(second.get(), &StatusStream::status);
        tunnel_->report(code);
        QCOMPARE(firstSpy.size(), 1);
        QCOMPARE(firstSpy.at(0).at(0).toString(), status);
        QCOMPARE(secondSpy.size(), 1);
        QCOMPARE(secondSpy.at(0).at(0).toString(), status);
        QVERIFY2(tunnel_->requests.isEmpty(), "subscribing sends no request");
    }

    // A pushed failure reaches the stream's failed signal with the tunnel's text unchanged. Once
    // the stream is destroyed, a further report must find no subscriber to call.
    void statusStreamPassesFailuresAndEndsWithItsOwner() {
        auto stream = vpn_->statusStream();
        QSignalSpy failures(stream.get(), &StatusStream::failed);
        tunnel_->reportFailure("Tunnel service crashed");
        QCOMPARE(failures.size(), 1);
        QCOMPARE(failures.at(0).at(0).toString(), QStringLiteral("Tunnel service crashed"));
        stream.reset();
        tunnel_->report("connected");  // nobody listens any more; nothing may crash
    }

    // Rows for isConnectedStatus: "connected" matches with or without the "VpnStage." prefix and
    // in any case, while other stages, padding and the empty string do not.
    void connectedTest_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("connected");
        QTest::newRow("VpnStage.connected") << "VpnStage.connected" << true;
        QTest::newRow("lower case") << "vpnstage.connected" << true;
        QTest::newRow("bare connected") << "connected" << true;
        QTest::newRow("bare, mixed case") << "CoNNecTed" << true;
        QTest::newRow("connecting") << "VpnStage.connecting" << false;
        QTest::newRow("reconnect") << "VpnStage.reconnect" << false;
        QTest::newRow("VpnStage.disconnected") << "VpnStage.disconnected" << false;
        QTest::newRow("bare disconnected") << "disconnected" << false;
        QTest::newRow("padded") << " connected" << false;
        QTest::newRow("empty") << "" << false;
    }
    void connectedTest() {
        QFETCH(QString, status);
        QFETCH(bool, connected);
        QCOMPARE(VpnService::isConnectedStatus(status), connected);
    }

    // While initialization fails, each call tries it again: two calls send two initialize
    // requests, and connect fails before any monitor starts. Once it succeeds, it is sent only
    // once, with tunnelName "norvane", and later status queries send only argument-free stage
    // requests.
    void initializesOnceAndRetriesAfterAFailure() {
        tunnel_->failures.insert("initialize", "Tunnel component unavailable");
        QCOMPARE(failureOf([this] { return vpn_->getStatus(); }),
                 QStringLiteral("Tunnel component unavailable"));
        QCOMPARE(failureOf([this] { return vpn_->connect(test::kSampleTunnelConfig); }),
                 QStringLiteral("Tunnel component unavailable"));
        QCOMPARE(tunnel_->names(), QStringList({"initialize", "initialize"}));
        QVERIFY2(!vpn_->_monitoring(), "a failed init stops connect before the monitor");

        tunnel_->failures.clear();
        tunnel_->requests.clear();
        awaitTask(vpn_->getStatus());
        awaitTask(vpn_->getStatus());
        QCOMPARE(tunnel_->names(), QStringList({"initialize", "stage", "stage"}));
        const FakeTunnelComponent::Arguments expected{{"tunnelName", "norvane"}};
        QCOMPARE(tunnel_->requests.first().arguments, expected);
        QVERIFY(tunnel_->requests.at(1).arguments.isEmpty());
    }

    // A canonical configuration reaches the start request unchanged. Connecting arms the monitor,
    // clears the user-disconnected flag and runs no rule commands.
    void connectStartsTheTunnelAndArmsTheMonitor() {
        const QString config = test::kSampleTunnelConfig;  // canonical: passed on as it is
        awaitTask(vpn_->connect(config));
        QCOMPARE(tunnel_->names(), QStringList({"initialize", "start"}));
        const FakeTunnelComponent::Arguments expected{{"config", config}};
        QCOMPARE(tunnel_->requests.at(1).arguments, expected);
        QVERIFY(vpn_->_monitoring());
        QVERIFY(!vpn_->_userDisconnected());
        QVERIFY(runner_->runs.isEmpty());
    }

    // The start failure's text reaches the caller and no monitor is armed.
    void failedStartArmsNothing() {
        tunnel_->failures.insert("start", "permissions are not given");
        QCOMPARE(failureOf([this] { return vpn_->connect(test::kSampleTunnelConfig); }),
                 QStringLiteral("permissions are not given"));
        QVERIFY(!vpn_->_monitoring());
    }

    // Disconnect deletes the four rules before sending stop, even when no rule was added. It marks
    // the user as disconnected and ends the monitor.
    void disconnectClearsRulesThenStops() {
        awaitTask(vpn_->disconnect());
        QCOMPARE(tunnel_->names(), QStringList({"initialize", "stop"}));
        QVERIFY(tunnel_->requests.last().arguments.isEmpty());
        QCOMPARE(runner_->argumentLists(), clearingRuns());
        QVERIFY(vpn_->_userDisconnected());
        QVERIFY(!vpn_->_monitoring());
    }

    // Row 1: the runner cannot start, so only the first of the four deletions is tried and stop is
    // never sent. Row 2: all four deletions run, then stop is sent and fails. Each row expects the
    // failing step's text.
    void disconnectFailures_data() {
        QTest::addColumn<bool>("ruleToolFails");
        QTest::addColumn<bool>("stopFails");
        QTest::addColumn<QStringList>("requests");
        QTest::addColumn<int>("runs");
        QTest::addColumn<QString>("error");
        QTest::newRow("rule tool cannot start: stop is not sent")
            << true << false << QStringList{"initialize"} << 1 << "cmd.exe not found";
        QTest::newRow("stop fails after the rules are cleared")
            << false << true << QStringList{"initialize", "stop"} << 4 << "stop refused";
    }
    void disconnectFailures() {
        QFETCH(bool, ruleToolFails);
        QFETCH(bool, stopFails);
        QFETCH(QStringList, requests);
        QFETCH(int, runs);
        QFETCH(QString, error);
        // Armed first, so each row also shows that a failed disconnect still ends the monitor.
        vpn_->_startKillSwitchMonitor();
        if (ruleToolFails) runner_->startFailure = "cmd.exe not found";
        if (stopFails) tunnel_->failures.insert("stop", "stop refused");
        QCOMPARE(failureOf([this] { return vpn_->disconnect(); }), error);
        QCOMPARE(tunnel_->names(), requests);
        QCOMPARE(runner_->runs.size(), runs);
        QVERIFY(vpn_->_userDisconnected());
        QVERIFY(!vpn_->_monitoring());
        // "Kill switch cleared" is logged only when all deletions ran, that is, only in the row
        // where stop fails.
        QCOMPARE(log_->withPrefix("Kill switch cleared").size(), ruleToolFails ? 0 : 1);
    }

    // Four engaging runs, each through kShell, and a single log line for the engagement as a
    // whole.
    void blockTrafficAddsAllowRulesThenTheBlockRule() {
        awaitTask(vpn_->blockTraffic());
        QCOMPARE(runner_->argumentLists(), engagingRuns());
        for (const auto& run : runner_->runs) QCOMPARE(run.program, kShell);
        QCOMPARE(log_->lines, QStringList{"Kill switch enabled"});
    }

    // Answers are used in run order. The service logs one line per deletion with its exit code,
    // stdout and stderr, goes on past exit codes 1 and 5, and ends with "Kill switch cleared".
    void unblockTrafficLogsEveryDeletion() {
        const CommandResult missing{1, "No rules match the specified criteria.\r\n", ""};
        runner_->answers = {
            missing,
            {0, "Deleted 1 rule(s).\r\nOk.\r\n", ""},
            missing,
            {5, "", "The requested operation requires elevation (Run as administrator).\n"}};
        awaitTask(vpn_->unblockTraffic());
        QCOMPARE(runner_->argumentLists(), clearingRuns());
        // Each line stays one line: the tools' line breaks are escaped.
        const QStringList expected{
            "Delete NorvaneKillSwitch: exit=1 out=No rules match the specified criteria.\\r\\n "
            "err=",
            "Delete NorvaneAllow_192.0.2.10: exit=0 out=Deleted 1 rule(s).\\r\\nOk.\\r\\n err=",
            "Delete NorvaneAllow_192.0.2.11: exit=1 out=No rules match the specified "
            "criteria.\\r\\n "
            "err=",
            "Delete NorvaneAllow_192.0.2.12: exit=5 out= err=The requested operation requires "
            "elevation (Run as administrator).\\n",
            "Kill switch cleared"};
        QCOMPARE(log_->lines, expected);
    }

    // The same answer serves every run. The expected line keeps "%1 %2" and "50%" exactly, so the
    // tool's output must not be treated as a format string.
    void unblockTrafficKeepsPercentSignsOfTheOutput() {
        runner_->fallback = {2, "%1 %2", "50% done"};
        awaitTask(vpn_->unblockTraffic());
        QCOMPARE(log_->lines.first(),
                 QStringLiteral("Delete NorvaneKillSwitch: exit=2 out=%1 %2 err=50% done"));
    }

    // failFromRun is the index of the first run that cannot start: when engaging, 0 fails the
    // first allow rule and 3 fails the block rule.
    void ruleToolThatCannotStart_data() {
        QTest::addColumn<bool>("engaging");
        QTest::addColumn<int>("failFromRun");
        QTest::newRow("engaging, first run") << true << 0;
        QTest::newRow("engaging, block rule") << true << 3;
        QTest::newRow("clearing, first run") << false << 0;
        QTest::newRow("clearing, second run") << false << 1;
    }
    // The failing run is recorded too, so failFromRun 3 gives four runs. A failed engagement logs
    // nothing, while a clearing has logged one line per deletion before the failing one:
    // failFromRun 1 gives one line.
    void ruleToolThatCannotStart() {
        QFETCH(bool, engaging);
        QFETCH(int, failFromRun);
        runner_->startFailure = "Could not run cmd.exe";
        runner_->failFromRun = failFromRun;
        const QString error = failureOf(
            [this, engaging] { return engaging ? vpn_->blockTraffic() : vpn_->unblockTraffic(); });
        QCOMPARE(error, QStringLiteral("Could not run cmd.exe"));
        QCOMPARE(runner_->runs.size(), failFromRun + 1);
        QCOMPARE(log_->lines.size(), engaging ? 0 : failFromRun);
    }

    // The first stage query comes only after a whole interval, and at least three arrive while
    // connected. After disconnect, the count stays the same over three further passes, and only
    // the disconnect's four deletions were run.
    void monitorWatchesWhileConnected() {
        awaitTask(vpn_->connect(test::kSampleTunnelConfig));
        QCOMPARE(tunnel_->count("stage"), 0);  // the first check waits a whole pass
        QTRY_VERIFY(tunnel_->count("stage") >= 3);
        awaitTask(vpn_->disconnect());
        const int queries = tunnel_->count("stage");
        waitPasses(3);
        QCOMPARE(tunnel_->count("stage"), queries);
        QCOMPARE(runner_->argumentLists(), clearingRuns());
        QVERIFY(log_->withPrefix("VPN dropped").isEmpty());
    }

    void monitorEngagesWhenNotConnected_data() {
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QString>("code");
        QTest::newRow("still connecting at the first check") << true << "connecting";
        QTest::newRow("disconnected") << true << "disconnected";
        QTest::newRow("reconnect") << true << "reconnect";
        QTest::newRow("no stage at all") << false << "";
    }
    // With the fake answering the row's code (or nothing) to the first check, that check engages:
    // two log lines, the four engaging runs, and the monitor ends. Three later passes bring no
    // second query and no further run.
    void monitorEngagesWhenNotConnected() {
        QFETCH(bool, answers);
        QFETCH(QString, code);
        tunnel_->followsRequests = false;
        tunnel_->code = answers ? std::optional<QString>(code) : std::nullopt;
        awaitTask(vpn_->connect(test::kSampleTunnelConfig));
        QTRY_COMPARE(log_->withPrefix("Kill switch enabled").size(), 1);
        QCOMPARE(log_->lines, QStringList({"VPN dropped unexpectedly - enabling kill switch",
                                           "Kill switch enabled"}));
        QCOMPARE(runner_->argumentLists(), engagingRuns());
        QVERIFY(vpn_->killSwitchEngaged());
        QVERIFY(!vpn_->_monitoring());
        waitPasses(3);
        QCOMPARE(tunnel_->count("stage"), 1);
        QCOMPARE(runner_->runs.size(), 4);
    }

    // The fake answers the two queued "connected" stages first and then its code, "disconnected",
    // so the third check is the one that engages.
    void monitorEngagesAfterALaterDrop() {
        tunnel_->stageAnswers = {QString("connected"), QString("connected")};
        tunnel_->followsRequests = false;
        tunnel_->code = QString("disconnected");
        awaitTask(vpn_->connect(test::kSampleTunnelConfig));
        QTRY_COMPARE(log_->withPrefix("Kill switch enabled").size(), 1);
        QCOMPARE(tunnel_->count("stage"), 3);
    }

    // Disconnecting before the first pass means no stage query is ever made, even though the fake
    // would answer "disconnected".
    void disconnectEndsTheLoopBeforeItsNextPass() {
        tunnel_->followsRequests = false;
        tunnel_->code = QString("disconnected");
        awaitTask(vpn_->connect(test::kSampleTunnelConfig));
        awaitTask(vpn_->disconnect());
        waitPasses(3);
        QCOMPARE(tunnel_->count("stage"), 0);
        QCOMPARE(runner_->argumentLists(), clearingRuns());
    }

    // The first check's stage query is held open while the user disconnects. Its late answer must
    // neither engage nor log a drop, so only the disconnect's deletions are recorded.
    void disconnectDuringAStatusQueryDoesNotEngage() {
        tunnel_->holdStage = true;
        awaitTask(vpn_->connect(test::kSampleTunnelConfig));
        QTRY_COMPARE(tunnel_->heldStageRequests, 1);
        awaitTask(vpn_->disconnect());
        tunnel_->releaseStage();  // answers "disconnected": the tunnel is down by now
        waitPasses(3);
        QCOMPARE(runner_->argumentLists(), clearingRuns());
        QVERIFY(log_->withPrefix("VPN dropped").isEmpty());
    }

    // failFromRun 1 lets the first allow rule through and fails the second. The error is logged as
    // unhandled, the loop ends after its single query, and the kill switch is not engaged because
    // the block rule was never added.
    void failedEngagementEndsTheLoop() {
        tunnel_->followsRequests = false;
        runner_->startFailure = "Could not run cmd.exe";
        runner_->failFromRun = 1;
        awaitTask(vpn_->connect(test::kSampleTunnelConfig));
        QTRY_COMPARE(log_->withPrefix("Unhandled error: ").size(), 1);
        QCOMPARE(log_->lines, QStringList({"VPN dropped unexpectedly - enabling kill switch",
                                           "Unhandled error: Could not run cmd.exe"}));
        waitPasses(3);
        QCOMPARE(runner_->runs.size(), 2);
        QCOMPARE(tunnel_->count("stage"), 1);
        QVERIFY(!vpn_->_monitoring());
        QVERIFY(!vpn_->killSwitchEngaged());
    }
    // Each row puts the kill switch's work and the user's in one order and checks the rules that
    // order leaves in force (as the recorded add and delete runs left them) and the flags.
    void interleavings_data() {
        // Each row names a scenario branch of interleavings() and the state expected after it:
        // rule names left in force, sorted, and the three flags.
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<QStringList>("inForce");
        QTest::addColumn<bool>("engaged");
        QTest::addColumn<bool>("monitoring");
        QTest::addColumn<bool>("userDisconnected");
        // Sorted, since interleavings() sorts the actual set too; "NorvaneAllow_" names come
        // before "NorvaneKillSwitch".
        const QStringList all{"NorvaneAllow_192.0.2.10", "NorvaneAllow_192.0.2.11",
                              "NorvaneAllow_192.0.2.12", "NorvaneKillSwitch"};
        QTest::newRow("disconnect during engagement: the clear wins")
            << "disconnect during engagement" << QStringList{} << false << false << true;
        QTest::newRow("connect during engagement: cleared once the tunnel is up")
            << "connect during engagement" << QStringList{} << false << true << false;
        QTest::newRow("connect while engaged clears the rules")
            << "connect while engaged" << QStringList{} << false << true << false;
        QTest::newRow("an old loop can neither engage nor disarm a newer connection")
            << "old loop after new connect" << QStringList{} << false << true << false;
        QTest::newRow("a failed status query is retried, then a drop engages")
            << "failed query then drop" << all << true << false << false;
        QTest::newRow("a restored connection is watched")
            << "restore then drop" << all << true << false << false;
        QTest::newRow("a pushed drop engages before the next pass")
            << "pushed drop" << all << true << false << false;
        QTest::newRow("a pushed stage the query contradicts engages nothing")
            << "pushed transient" << QStringList{} << false << true << false;
        QTest::newRow("disconnect while the tunnel starts: nothing stays up")
            << "disconnect during connect" << QStringList{} << false << false << true;
    }
    void interleavings() {
        QFETCH(QString, scenario);
        QFETCH(QStringList, inForce);
        QFETCH(bool, engaged);
        QFETCH(bool, monitoring);
        QFETCH(bool, userDisconnected);
        // A recording rule tool replaces netsh, so rule changes can be held, stepped and read back
        // as the set in force.
        auto* rules = useRecordingRules();
        tunnel_->followsRequests = false;
        tunnel_->code = QString("connected");
        // A pushed "disconnected" report, which the service acts on without waiting for the next
        // pass.
        const auto drop = [this] { tunnel_->report("disconnected"); };

        // The drop starts an engagement whose first rule change is held. The user's disconnect or
        // connect is then started while it waits, and for connect the tunnel reports itself up.
        if (scenario == "disconnect during engagement" || scenario == "connect during engagement") {
            awaitTask(vpn_->connect(test::kSampleTunnelConfig));
            rules->hold = true;
            drop();
            QTRY_COMPARE(rules->held, 1);
            // Started but not awaited, so its rule changes queue behind the held engagement.
            QCoro::Task<> action = scenario.startsWith("disconnect")
                                       ? vpn_->disconnect()
                                       : vpn_->connect(test::kSampleTunnelConfig);
            if (scenario.startsWith("connect")) tunnel_->report("connected");
            // One change at a time, the oldest first: changes that could interleave do.
            while (rules->held > 0) {
                const int done = rules->done;
                rules->step();
                QTRY_VERIFY(rules->done > done);
            }
            // The queue hands the next change its turn through the event loop, so the loop above
            // can end between two changes; whatever comes after them runs unheld.
            rules->release();
            awaitTask(std::move(action));
        } else if (scenario == "connect while engaged") {
            // The second connect finds the kill switch engaged after the drop and must leave no
            // rule in force.
            awaitTask(vpn_->connect(test::kSampleTunnelConfig));
            drop();
            QTRY_VERIFY(vpn_->killSwitchEngaged());
            tunnel_->code = QString("connected");
            awaitTask(vpn_->connect(test::kSampleTunnelConfig));
        } else if (scenario == "old loop after new connect") {
            // The old loop's query is held with "disconnected" queued as its answer. A new connect
            // and a "connected" report come first; then the old answer arrives and must change
            // nothing, while the new loop keeps querying.
            awaitTask(vpn_->connect(test::kSampleTunnelConfig));
            tunnel_->holdStage = true;
            tunnel_->stageAnswers = {QString("disconnected")};
            drop();
            QTRY_COMPARE(tunnel_->heldStageRequests, 1);
            awaitTask(vpn_->connect(test::kSampleTunnelConfig));
            tunnel_->report("connected");
            tunnel_->releaseStage();  // the old loop's query finds the tunnel down
            QTRY_VERIFY(tunnel_->count("stage") >= 3);  // the new loop goes on
        } else if (scenario == "failed query then drop") {
            // Every stage query fails at first; the failure is logged and checks go on. Once the
            // fake answers "disconnected", a check engages.
            tunnel_->failures.insert("stage", "Tunnel component stopped answering");
            awaitTask(vpn_->connect(test::kSampleTunnelConfig));
            QTRY_VERIFY(log_->lines.size() >= 2);
            QCOMPARE(log_->lines.first(), QStringLiteral("Kill switch status check error: Tunnel "
                                                         "component stopped answering"));
            tunnel_->failures.clear();
            tunnel_->code = QString("disconnected");
            QTRY_VERIFY(vpn_->killSwitchEngaged());
        } else if (scenario == "restore then drop") {
            // A client started again finds the tunnel up and restores the connection.
            vpn_->_startKillSwitchMonitor();
            vpn_->_startKillSwitchMonitor();  // restoring twice watches once
            // Checks run with no connect call from this client. After the drop, exactly one "VPN
            // dropped" line is expected.
            QTRY_VERIFY(tunnel_->count("stage") >= 2);
            tunnel_->code = QString("disconnected");
            QTRY_VERIFY(vpn_->killSwitchEngaged());
            QCOMPARE(log_->withPrefix("VPN dropped").size(), 1);
        } else if (scenario == "pushed drop" || scenario == "pushed transient") {
            // An interval of an hour means no pass happens during the test, so any query or
            // engagement comes from a pushed report. A pushed drop engages; a pushed "reconnect"
            // makes one stage query whose "connected" answer engages nothing.
            Timings slow = shortTimings();
            slow.monitorInterval = std::chrono::hours(1);
            setTimings(slow);
            awaitTask(vpn_->connect(test::kSampleTunnelConfig));
            if (scenario == "pushed drop") {
                drop();
                QTRY_VERIFY(vpn_->killSwitchEngaged());
            } else {
                tunnel_->stageAnswers = {QString("connected")};  // back by the time of the query
                tunnel_->report("reconnect");
                QTRY_COMPARE(tunnel_->count("stage"), 1);
            }
        } else if (scenario == "disconnect during connect") {
            // The start request is held and the user disconnects meanwhile, then the start
            // completes. The connect must throw ConnectCancelled, stop must be the last request
            // sent, and a later drop finds no monitor to query the stage.
            tunnel_->holdStart = true;
            QCoro::Task<> connecting = vpn_->connect(test::kSampleTunnelConfig);
            QTRY_COMPARE(tunnel_->heldStartRequests, 1);
            awaitTask(vpn_->disconnect());
            tunnel_->releaseStart();
            // The connect did not connect, and says so to its caller (who would otherwise take
            // the product for connected).
            bool cancelled = false;
            try {
                awaitTask(std::move(connecting));
            } catch (const ConnectCancelled&) {
                cancelled = true;
            }
            QVERIFY(cancelled);
            QCOMPARE(tunnel_->names().last(), QStringLiteral("stop"));
            drop();
            QCOMPARE(tunnel_->count("stage"), 0);
        } else {
            QFAIL("unknown scenario");
        }

        // inForce is the recording tool's set of rules left after all adds and deletes, sorted to
        // match the row.
        QStringList actual = rules->inForce.values();
        actual.sort();
        QCOMPARE(actual, inForce);
        QCOMPARE(vpn_->killSwitchEngaged(), engaged);
        QCOMPARE(vpn_->_monitoring(), monitoring);
        QCOMPARE(vpn_->_userDisconnected(), userDisconnected);
    }

    // With a component that keeps its own kill switch, the client follows that state instead of
    // running rule commands itself.
    void heldKillSwitchIsFollowed() {
        auto held = std::make_unique<HeldTunnelComponent>();
        HeldTunnelComponent* tunnel = held.get();
        rebuild(netsh(), std::move(held));
        awaitTask(vpn_->connect(test::kSampleTunnelConfig));
        QVERIFY(vpn_->_monitoring());

        // The keeper engaged it at a drop: the client tells it as its own engagement.
        tunnel->held.setEngaged(true);
        // engagedChanged(true) from the keeper makes the service report engaged, log as for its
        // own engagement, and end its monitor.
        QVERIFY(vpn_->killSwitchEngaged());
        QCOMPARE(log_->lines, QStringList({"VPN dropped unexpectedly - enabling kill switch",
                                           "Kill switch enabled"}));
        QVERIFY(!vpn_->_monitoring());

        log_->lines.clear();
        // Disconnect asks the keeper to clear once, logs each returned deletion with its exit code
        // and empty output, and then sends stop.
        awaitTask(vpn_->disconnect());
        QCOMPARE(tunnel->held.clears, 1);
        QCOMPARE(log_->lines, QStringList({"Delete NorvaneKillSwitch: exit=0 out= err=",
                                           "Delete NorvaneAllow_192.0.2.10: exit=1 out= err=",
                                           "Kill switch cleared"}));
        QVERIFY(!vpn_->killSwitchEngaged());
        QCOMPARE(tunnel->names().last(), QStringLiteral("stop"));
        // No rule was added or deleted by the client itself, and no monitor asked the stage.
        QVERIFY(runner_->runs.isEmpty());
        QCOMPARE(tunnel->count("stage"), 0);
    }

    // Both streams get killSwitchChanged exactly twice, true then false. The engaged state follows
    // the block rule: it is not set while an allow rule is held, and it stays set while the block
    // rule's deletion is held.
    void engagedStateIsReportedOnEveryStream() {
        auto* rules = useRecordingRules();
        auto first = vpn_->statusStream();
        auto second = vpn_->statusStream();
        QSignalSpy firstSpy(first.get(), &StatusStream::killSwitchChanged);
        QSignalSpy secondSpy(second.get(), &StatusStream::killSwitchChanged);

        rules->hold = true;
        QCoro::Task<> engaging = vpn_->blockTraffic();
        QTRY_COMPARE(rules->held, 1);
        QVERIFY2(!vpn_->killSwitchEngaged(), "nothing blocks before the block rule");
        rules->release();
        awaitTask(std::move(engaging));
        QVERIFY(vpn_->killSwitchEngaged());

        // Engaged until the block rule is gone, not merely until the clearing starts.
        rules->hold = true;
        QCoro::Task<> clearing = vpn_->unblockTraffic();
        // Clearing deletes the block rule first, as clearingRuns() shows for netsh, so the held
        // change is that deletion.
        QTRY_COMPARE(rules->held, 1);
        QVERIFY(vpn_->killSwitchEngaged());
        rules->release();
        awaitTask(std::move(clearing));
        QVERIFY(!vpn_->killSwitchEngaged());
        awaitTask(vpn_->unblockTraffic());  // no change, no report

        const QList<QVariantList> expected{{true}, {false}};
        QCOMPARE(firstSpy, expected);
        QCOMPARE(secondSpy, expected);
    }
};

// Runs the tests under a QCoreApplication; nothing here needs a GUI.
QTEST_GUILESS_MAIN(VpnServiceTest)
#include "tst_vpn_service.moc"
