// The start-up order: rules cleared, then the tray, then the root, then the window shown.
#include "app/startup.h"
#include "app/system_tray.h"
#include "core/timings.h"
#include "platform/fake/fake_process_exit.h"
#include "platform/fake/fake_tray.h"
#include "platform/fake/fake_tunnel_component.h"
#include "platform/fake/fake_window_control.h"
#include "platform/fake/recording_command_runner.h"
#include "platform/platform.h"
#include "platform/windows/netsh_rule_tool.h"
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
    }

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
};

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
