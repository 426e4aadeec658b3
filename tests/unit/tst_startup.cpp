// The start-up order: the clearing of old rules, the tray and the root, then the window shown.
#include "app/startup.h"
#include "app/system_tray.h"
#include "core/timings.h"
#include "platform/fake/fake_process_exit.h"
#include "platform/fake/fake_tray.h"
#include "platform/fake/fake_tunnel_component.h"
#include "platform/fake/fake_window_control.h"
#include "platform/fake/recording_command_runner.h"
#include "platform/fake/recording_rule_tool.h"
#include "platform/platform.h"
#include "platform/windows/netsh_rule_tool.h"
#include "services/kill_switch.h"
#include "services/vpn_service.h"
#include "support/await_task.h"
#include "support/test_environment.h"

#include <QTest>

using namespace norvane;
using namespace norvane::test;

namespace {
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
}  // namespace

class StartupTest : public QObject {
    Q_OBJECT

private:
    RecordingCommandRunner* runner_ = nullptr;
    WitnessTray* tray_ = nullptr;
    FakeWindowControl* window_ = nullptr;
    std::unique_ptr<KillSwitch> killSwitch_;

    // What the root saw of the steps before it.
    struct AtRoot {
        int roots = 0;  // how often the root ran
        int runs = -1;
        bool trayReady = false;
        QStringList windowCalls;
    };

    AtRoot start() {
        AtRoot seen;
        awaitTask(runStartup([&] {
            ++seen.roots;
            seen.runs = int(runner_->runs.size());
            seen.trayReady = _trayInitialized;
            seen.windowCalls = window_->calls;
        }));
        return seen;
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
        LogCapture log;
        const AtRoot seen = start();
        QCOMPARE(seen.roots, 1);
        // Every rule was deleted before the tray, and the tray was ready before the root.
        QCOMPARE(runner_->runs.size(), 4);
        QCOMPARE(tray_->runsBeforeTray, 4);
        QCOMPARE(seen.runs, 4);
        QVERIFY(seen.trayReady);
        QCOMPARE(tray_->menuLabels(), (QStringList{"Show Norvane VPN", "-", "-", "Quit"}));
        QVERIFY(log.withPrefix("Startup unblock error").isEmpty());

        // The window is shown once, when its first frame is ready, and not before.
        QVERIFY(seen.windowCalls.isEmpty());
        QVERIFY(window_->calls.isEmpty());
        window_->makeReady();
        QCOMPARE(window_->calls, QStringList{"show"});

        // Closing it from then on sends it to the tray.
        window_->requestClose();
        QCOMPARE(window_->calls, (QStringList{"show", "hide"}));
    }

    void failingRuleToolDoesNotStopTheStart() {
        runner_->startFailure = QStringLiteral("Could not run cmd.exe");
        LogCapture log;
        const AtRoot seen = start();
        QCOMPARE(log.withPrefix("Startup unblock error: "),
                 QStringList{"Startup unblock error: Could not run cmd.exe"});
        QCOMPARE(seen.roots, 1);
        QVERIFY(seen.trayReady);
        QCOMPARE(seen.runs, 1);
        window_->makeReady();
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
        int roots = 0;
        QCoro::Task<> starting = runStartup([&roots] { ++roots; });
        QTRY_COMPARE(rules->held, 1);
        QCOMPARE(roots, 1);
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
