// The start-up order: the clearing of old rules and the root, the window shown with its first
// screen, then the tray.
#include "app/startup.h"
#include "app/system_tray.h"
#include "core/async.h"
#include "core/timings.h"
#include "platform/platform.h"
#include "platform/windows/netsh_rule_tool.h"
#include "services/kill_switch.h"
#include "services/vpn_service.h"
#include "support/await_task.h"
#include "support/fakes/fake_process_exit.h"
#include "support/fakes/fake_tray.h"
#include "support/fakes/fake_tunnel_component.h"
#include "support/fakes/fake_window_control.h"
#include "support/fakes/recording_command_runner.h"
#include "support/fakes/recording_rule_tool.h"
#include "support/test_environment.h"

#include <QTest>

#include <QCoroTimer>

using namespace norvane;
using namespace norvane::test;

namespace {
// A rule tool run that takes a turn of the event loop, as a real one does.
class PausingCommandRunner : public RecordingCommandRunner {
public:
    QCoro::Task<CommandResult> run(QString program, QStringList arguments) override {
        co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        co_return co_await RecordingCommandRunner::run(program, arguments);
    }
};

// Notes how many rule-tool runs had happened when the tray was set up.
class WitnessTray : public FakeTray {
public:
    explicit WitnessTray(const RecordingCommandRunner& runner) : runner_(runner) {}
    QCoro::Task<> initialize(QString title, QString iconPath) override {
        runsBeforeTray = int(runner_.runs.size());
        return FakeTray::initialize(title, iconPath);
    }
    int runsBeforeTray = -1;

private:
    const RecordingCommandRunner& runner_;
};

// The root as the start-up sees it: it decides and draws its first frame when the test says.
class SteppedRoot : public QObject {
    Q_OBJECT
public:
    StartupRoot steps() {
        return {[this]() -> QCoro::Task<> {
                    ++runs;
                    co_return;
                },
                [this]() -> QCoro::Task<> {
                    if (isDecided) co_return;
                    SignalWait wait(this, &SteppedRoot::decided);
                    co_await wait;
                },
                [this]() -> QCoro::Task<> {
                    if (isDrawn) co_return;
                    SignalWait wait(this, &SteppedRoot::drawn);
                    co_await wait;
                }};
    }
    void decide() {
        isDecided = true;
        emit decided();
    }
    void draw() {
        isDrawn = true;
        emit drawn();
    }
    int runs = 0;
    bool isDecided = false;
    bool isDrawn = false;

signals:
    void decided();
    void drawn();
};
}  // namespace

class StartupTest : public QObject {
    Q_OBJECT

private:
    RecordingCommandRunner* runner_ = nullptr;
    WitnessTray* tray_ = nullptr;
    FakeWindowControl* window_ = nullptr;
    std::unique_ptr<KillSwitch> killSwitch_;

    // Runs the start-up with a root that has decided and drawn at once.
    void start() {
        SteppedRoot root;
        root.decide();
        root.draw();
        awaitTask(runStartup(root.steps()));
        QCOMPARE(root.runs, 1);
    }

private slots:
    void init() {
        setTimings(shortTimings());
        _trayInitialized = false;
        VpnService::_initialized = false;
        Seam<TunnelComponent>::install(std::make_unique<FakeTunnelComponent>());
        runner_ = Seam<CommandRunner>::install(std::make_unique<RecordingCommandRunner>());
        Seam<RuleTool>::install(std::make_unique<NetshRuleTool>("C:\\Windows\\System32\\cmd.exe"));
        tray_ = Seam<Tray>::install(std::make_unique<WitnessTray>(*runner_));
        window_ = Seam<WindowControl>::install(std::make_unique<FakeWindowControl>());
        Seam<ProcessExit>::install(std::make_unique<FakeProcessExit>());
        killSwitch_ = std::make_unique<KillSwitch>();
    }
    void cleanup() { killSwitch_.reset(); }

    void runsTheStepsInOrder() {
        runner_ = Seam<CommandRunner>::install(std::make_unique<PausingCommandRunner>());
        tray_ = Seam<Tray>::install(std::make_unique<WitnessTray>(*runner_));
        LogCapture log;
        SteppedRoot root;
        QCoro::Task<> starting = runStartup(root.steps());
        window_->makeReady();

        // The root runs while the rules are cleared; the window waits for both the clearing
        // and the start screen's decision, the tray for the first frame.
        QTRY_COMPARE(root.runs, 1);
        QTRY_COMPARE(runner_->runs.size(), 4);
        QVERIFY(window_->calls.isEmpty());
        root.decide();
        QTRY_COMPARE(window_->calls, QStringList{"show"});
        QCOMPARE(tray_->runsBeforeTray, -1);
        root.draw();
        awaitTask(std::move(starting));
        QCOMPARE(root.runs, 1);
        QCOMPARE(tray_->runsBeforeTray, 4);
        QVERIFY(_trayInitialized);
        QCOMPARE(tray_->menuLabels(), (QStringList{"Show Norvane VPN", "-", "-", "Quit"}));
        QVERIFY(log.withPrefix("Startup unblock error").isEmpty());

        // Closing it from then on sends it to the tray.
        window_->requestClose();
        QCOMPARE(window_->calls, (QStringList{"show", "hide"}));
    }

    // A connection restored before the tray came up gives it its connected form.
    void trayTakesARestoredConnection() {
        auto* tunnel = Seam<TunnelComponent>::install(std::make_unique<FakeTunnelComponent>());
        tunnel->code = "connected";
        SteppedRoot root;
        QCoro::Task<> starting = runStartup(root.steps());
        window_->makeReady();
        root.decide();
        QTRY_COMPARE(window_->calls, QStringList{"show"});
        VpnService::_startKillSwitchMonitor();
        root.draw();
        awaitTask(std::move(starting));
        QCOMPARE(tray_->title, QStringLiteral("Norvane VPN - Connected"));
        QCOMPARE(tray_->menuLabels(),
                 (QStringList{"Show Norvane VPN", "-", "Disconnect VPN", "-", "Quit"}));
    }

    void failingRuleToolDoesNotStopTheStart() {
        runner_->startFailure = QStringLiteral("Could not run cmd.exe");
        LogCapture log;
        window_->makeReady();
        start();
        QCOMPARE(log.withPrefix("Startup unblock error: "),
                 QStringList{"Startup unblock error: Could not run cmd.exe"});
        QVERIFY(_trayInitialized);
        QCOMPARE(runner_->runs.size(), 1);
        QCOMPARE(window_->calls, QStringList{"show"});
    }
    // Only the rules the tool reports are deleted; a tool that cannot tell gets every name.
    void clearsWhatAnEarlierRunLeft_data() {
        QTest::addColumn<bool>("listsRules");
        QTest::addColumn<QStringList>("left");
        QTest::addColumn<QStringList>("changes");
        QTest::newRow("nothing left: one listing") << true << QStringList{} << QStringList{"list"};
        QTest::newRow("block rule and one allow rule left")
            << true << QStringList{"NorvaneKillSwitch", "NorvaneAllow_192.0.2.11"}
            << QStringList{"list", "delete NorvaneKillSwitch", "delete NorvaneAllow_192.0.2.11"};
        QTest::newRow("tool cannot tell: every rule by name")
            << false << QStringList{}
            << QStringList{"list", "delete NorvaneKillSwitch", "delete NorvaneAllow_192.0.2.10",
                           "delete NorvaneAllow_192.0.2.11", "delete NorvaneAllow_192.0.2.12"};
    }
    void clearsWhatAnEarlierRunLeft() {
        QFETCH(bool, listsRules);
        QFETCH(QStringList, left);
        QFETCH(QStringList, changes);
        auto* rules = Seam<RuleTool>::install(std::make_unique<RecordingRuleTool>());
        rules->listsRules = listsRules;
        for (const QString& name : left) rules->inForce.insert(name);
        LogCapture log;
        window_->makeReady();
        start();
        QCOMPARE(rules->changes, changes);
        QVERIFY(rules->inForce.isEmpty());
        QCOMPARE(log.withPrefix("Delete ").size(), changes.size() - 1);
        QCOMPARE(log.withPrefix("Kill switch cleared").size(), 1);
    }

    // The interface comes up while the rules are cleared; the window waits for the clearing.
    void windowWaitsForTheClearing() {
        auto* rules = Seam<RuleTool>::install(std::make_unique<RecordingRuleTool>());
        rules->inForce.insert("NorvaneKillSwitch");
        rules->listsRules = true;
        rules->hold = true;
        SteppedRoot root;
        root.decide();
        root.draw();
        QCoro::Task<> starting = runStartup(root.steps());
        QTRY_COMPARE(rules->held, 1);
        QTRY_COMPARE(root.runs, 1);
        window_->makeReady();
        QVERIFY(window_->calls.isEmpty());
        rules->release();
        awaitTask(std::move(starting));
        QVERIFY(rules->inForce.isEmpty());
        QCOMPARE(window_->calls, QStringList{"show"});
    }
};

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
