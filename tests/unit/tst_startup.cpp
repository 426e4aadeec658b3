// The start-up order: the clearing of old rules and the root, the window shown with its first
// screen, then the tray.
#include "app/startup.h"
#include "core/async.h"
#include "core/timings.h"
#include "platform/windows/netsh_rule_tool.h"
#include "support/await_task.h"
#include "support/fake_platform.h"
#include "support/test_environment.h"

#include <QTest>

#include <QCoroSignal>

using namespace norvane;
using namespace norvane::test;

namespace {
// A rule tool whose runs wait until the test lets them go, one at a time or all at once, as a
// real one takes its time: the start-up must not take a run's end for granted.
class PausingCommandRunner : public QObject, public RecordingCommandRunner {
    Q_OBJECT
public:
    QCoro::Task<CommandResult> run(QString program, QStringList arguments) override {
        ++waiting;
        while (paused && passes_ == 0) co_await qCoro(this, &PausingCommandRunner::released);
        if (passes_ > 0) --passes_;
        --waiting;
        co_return co_await RecordingCommandRunner::run(program, arguments);
    }
    // Lets the oldest waiting run go on.
    void step() {
        ++passes_;
        emit released();
    }
    // Lets every run go on, now and later.
    void release() {
        paused = false;
        emit released();
    }
    bool paused = true;
    int waiting = 0;  // runs held now

signals:
    void released();

private:
    int passes_ = 0;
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
    StartupRoot steps(Client& client) {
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
                },
                client.killSwitch,
                client.tray,
                *client.platform.window};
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
    std::unique_ptr<TestClient> client_;
    RecordingCommandRunner* runner_ = nullptr;
    WitnessTray* tray_ = nullptr;
    FakeWindowControl* window_ = nullptr;

    // A client of fakes whose tray notes the rule-tool runs before it; `runner` and `rules`
    // replace the recording runner and the netsh rule tool when given.
    void build(std::unique_ptr<RecordingCommandRunner> runner = nullptr,
               std::unique_ptr<RuleTool> rules = nullptr) {
        client_.reset();
        client_ = std::make_unique<TestClient>([&](Platform& platform) {
            if (runner) platform.commandRunner = std::move(runner);
            runner_ = static_cast<RecordingCommandRunner*>(platform.commandRunner.get());
            platform.ruleTool =
                rules ? std::move(rules)
                      : std::make_unique<NetshRuleTool>(
                            *runner_, QStringLiteral("C:\\Windows\\System32\\cmd.exe"));
            auto tray = std::make_unique<WitnessTray>(*runner_);
            tray_ = tray.get();
            platform.tray = std::move(tray);
        });
        window_ = client_->fakes.window;
    }
    Client& client() { return **client_; }

    // Runs the start-up with a root that has decided and drawn at once.
    void start() {
        SteppedRoot root;
        root.decide();
        root.draw();
        awaitTask(runStartup(root.steps(client())));
        QCOMPARE(root.runs, 1);
    }

private slots:
    void init() {
        setTimings(shortTimings());
        // A restore asks the public address: here of a port where nothing answers.
        useServiceAt(QStringLiteral("http://127.0.0.1:9"));
        build();
    }
    void cleanup() { client_.reset(); }

    void runsTheStepsInOrder() {
        auto pausing = std::make_unique<PausingCommandRunner>();
        PausingCommandRunner* runner = pausing.get();
        build(std::move(pausing));
        LogCapture log;
        SteppedRoot root;
        QCoro::Task<> starting = runStartup(root.steps(client()));
        window_->makeReady();

        // The root runs while the rules are cleared (the first deletion still waits).
        QTRY_COMPARE(runner->waiting, 1);
        QTRY_COMPARE(root.runs, 1);
        // The window waits for the clearing even once the start screen has decided.
        root.decide();
        for (int run = 1; run <= 3; ++run) {
            runner->step();
            QTRY_COMPARE(runner->runs.size(), run);
            QTRY_COMPARE(runner->waiting, 1);
            QVERIFY(window_->calls.isEmpty());
        }
        runner->step();
        QTRY_COMPARE(window_->calls, QStringList{"show"});
        QCOMPARE(runner->runs.size(), 4);
        // The tray waits for the first frame.
        QCOMPARE(tray_->runsBeforeTray, -1);
        root.draw();
        awaitTask(std::move(starting));
        QCOMPARE(root.runs, 1);
        QCOMPARE(tray_->runsBeforeTray, 4);
        QVERIFY(client().tray.initialized());
        QCOMPARE(tray_->menuLabels(), (QStringList{"Show Norvane VPN", "-", "-", "Quit"}));
        QVERIFY(log.withPrefix("Startup unblock error").isEmpty());

        // Closing it from then on sends it to the tray.
        window_->requestClose();
        QCOMPARE(window_->calls, (QStringList{"show", "hide"}));
        runner->release();
    }

    // A connection restored before the tray came up gives it its connected form.
    void trayTakesARestoredConnection() {
        client_->fakes.tunnel->code = "connected";
        SteppedRoot root;
        QCoro::Task<> starting = runStartup(root.steps(client()));
        window_->makeReady();
        root.decide();
        QTRY_COMPARE(window_->calls, QStringList{"show"});
        // The dashboard's restore finds the tunnel up before the tray comes up.
        awaitTask(client().connection.restore());
        QVERIFY(client().vpn._monitoring());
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
        QVERIFY(client().tray.initialized());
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
        auto made = std::make_unique<RecordingRuleTool>();
        RecordingRuleTool* rules = made.get();
        build(nullptr, std::move(made));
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
        auto made = std::make_unique<RecordingRuleTool>();
        RecordingRuleTool* rules = made.get();
        build(nullptr, std::move(made));
        rules->inForce.insert("NorvaneKillSwitch");
        rules->listsRules = true;
        rules->hold = true;
        SteppedRoot root;
        root.decide();
        root.draw();
        QCoro::Task<> starting = runStartup(root.steps(client()));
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
