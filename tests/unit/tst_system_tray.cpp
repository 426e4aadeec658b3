// The tray: its forms as it follows the connection, its events and menu items, its failures, and
// closing the window.
#include "app/system_tray.h"
#include "core/timings.h"
#include "platform/windows/netsh_rule_tool.h"
#include "support/await_task.h"
#include "support/fake_platform.h"
#include "support/test_environment.h"
#include "support/tunnel_fixtures.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

#include <QCoroSignal>

using namespace norvane;
using namespace norvane::test;

namespace {
// "-" marks a separator. The two forms differ only in the Disconnect item.
const QStringList kNotConnectedMenu{"Show Norvane VPN", "-", "-", "Quit"};
const QStringList kConnectedMenu{"Show Norvane VPN", "-", "Disconnect VPN", "-", "Quit"};

// A tunnel whose "stop" request does not complete until the test lets it.
class StuckTunnel : public FakeTunnelComponent {
    Q_OBJECT
public:
    // Counts the stop, then holds it until released is emitted, and only then runs the fake's own
    // stop.
    QCoro::Task<> stop() override {
        ++stuckStops;
        co_await qCoro(this, &StuckTunnel::released);
        co_await FakeTunnelComponent::stop();
    }
    int stuckStops = 0;

signals:
    void released();
};

// Takes the last argument of every recorded run that contains "delete". It is true only for the
// block rule and the three allow rules, in this order.
bool clearedTheRules(const RecordingCommandRunner& runner) {
    QStringList deleted;
    for (const QStringList& arguments : runner.argumentLists()) {
        if (arguments.contains("delete")) deleted.append(arguments.last());
    }
    return deleted == QStringList{"name=NorvaneKillSwitch", "name=NorvaneAllow_192.0.2.10",
                                  "name=NorvaneAllow_192.0.2.11", "name=NorvaneAllow_192.0.2.12"};
}
}  // namespace

class SystemTrayTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TestClient> client_;
    FakeTray* tray_ = nullptr;
    FakeWindowControl* window_ = nullptr;
    FakeProcessExit* exit_ = nullptr;
    FakeTunnelComponent* tunnel_ = nullptr;
    RecordingCommandRunner* runner_ = nullptr;

    // A client of fakes whose kill switch goes through netsh runs; `tunnel` replaces the fake
    // tunnel component when given.
    void build(std::unique_ptr<FakeTunnelComponent> tunnel = nullptr) {
        // The earlier client is destroyed before the new one is made.
        client_.reset();
        // The raw pointer is taken before the lambda moves the replacement into the platform.
        FakeTunnelComponent* replaced = tunnel.get();
        client_ = std::make_unique<TestClient>([&](Platform& platform) {
            // The kill switch runs netsh through the recording runner, so its rule deletions show
            // up in argumentLists for clearedTheRules.
            platform.ruleTool = std::make_unique<NetshRuleTool>(
                *platform.commandRunner, QStringLiteral("C:\\Windows\\System32\\cmd.exe"));
            if (tunnel) platform.tunnel = std::move(tunnel);
        });
        const Fakes& fakes = client_->fakes;
        tray_ = fakes.tray;
        window_ = fakes.window;
        exit_ = fakes.exit;
        // tunnel_ must point at whichever tunnel the platform really uses.
        tunnel_ = replaced ? replaced : fakes.tunnel;
        runner_ = fakes.runner;
    }
    SystemTray& tray() { return (*client_)->tray; }
    Connection& connection() { return (*client_)->connection; }

    void initialiseTray() {
        awaitTask(tray().initSystemTray());
        QVERIFY(tray().initialized());
        // Clearing the calls leaves each test to check only what happens after initialisation.
        tray_->calls.clear();
    }
    // The connection turns connected: the tray takes its connected form.
    void connectTunnel() {
        // The connection state changes at once on the report, but the tray's new form arrives
        // later, hence the QTRY.
        tunnel_->report("connected");
        QCOMPARE(connection().state(), Connection::State::Connected);
        QTRY_COMPARE(tray_->menuLabels(), kConnectedMenu);
    }

private slots:
    void init() {
        setTimings(shortTimings());
        // A restore asks the public address: here of a port where nothing answers.
        useServiceAt(QStringLiteral("http://127.0.0.1:9"));
        build();
    }
    void cleanup() { client_.reset(); }

    void initialisesTheNotConnectedForm() {
        LogCapture log;
        awaitTask(tray().initSystemTray());
        QVERIFY(tray().initialized());
        // Initialisation runs in this order: initialize with the title and the unprotected icon,
        // then the first menu, then the event handler.
        QCOMPARE(tray_->calls,
                 (QStringList{"initialize Norvane VPN assets/icons/tray-unprotected.svg",
                              "setContextMenu", "registerEventHandler"}));
        QCOMPARE(tray_->menuLabels(), kNotConnectedMenu);
        for (const TrayMenuItem& item : tray_->menu) QVERIFY(item.enabled);
        QVERIFY(log.lines.isEmpty());
    }

    void initialisesOnce() {
        initialiseTray();
        // A second initialisation makes no tray call at all.
        awaitTask(tray().initSystemTray());
        QVERIFY(tray_->calls.isEmpty());
    }

    void initFailureLeavesNoWorkingTray_data() {
        QTest::addColumn<QString>("failingStep");
        QTest::newRow("initialise") << "initialize";
        QTest::newRow("first menu") << "setContextMenu";
        QTest::newRow("event handler") << "registerEventHandler";
    }
    void initFailureLeavesNoWorkingTray() {
        QFETCH(QString, failingStep);
        // failOn picks the step that fails. A failure at any of the three steps leaves the tray
        // uninitialised and logs one line.
        tray_->failOn = failingStep;
        tray_->failWith = QStringLiteral("no notification area");
        LogCapture log;
        awaitTask(tray().initSystemTray());
        QVERIFY(!tray().initialized());
        QCOMPARE(log.lines, QStringList{"System tray error: no notification area"});

        // Without a working tray, updates do nothing at all.
        tray_->failOn.clear();
        tray_->calls.clear();
        log.lines.clear();
        tunnel_->report("connected");
        awaitTask(tray().updateTrayIcon());
        QVERIFY(tray_->calls.isEmpty());
        QVERIFY(log.lines.isEmpty());
    }

    void updateBeforeInitialisationDoesNothing() {
        LogCapture log;
        // Before initialisation, neither form change reaches the tray, and nothing is logged.
        tunnel_->report("connected");
        awaitTask(tray().updateTrayIcon());
        tunnel_->report("disconnected");
        awaitTask(tray().updateTrayIcon());
        QVERIFY(tray_->calls.isEmpty());
        QVERIFY(log.lines.isEmpty());
    }

    void updateSwitchesForms_data() {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("image");
        QTest::addColumn<QStringList>("menu");
        QTest::newRow("connected") << true << "Norvane VPN - Connected"
                                   << "assets/icons/tray-protected.svg" << kConnectedMenu;
        QTest::newRow("not connected") << false << "Norvane VPN"
                                       << "assets/icons/tray-unprotected.svg" << kNotConnectedMenu;
    }
    void updateSwitchesForms() {
        QFETCH(bool, connected);
        QFETCH(QString, title);
        QFETCH(QString, image);
        QFETCH(QStringList, menu);
        initialiseTray();
        // The "not connected" row connects first, so that its disconnected report is a real change
        // of form.
        if (!connected) connectTunnel();
        tray_->calls.clear();
        tunnel_->report(connected ? "connected" : "disconnected");
        // An update sets the image, then the title, then the menu.
        QTRY_COMPARE(tray_->calls,
                     (QStringList{"setImage " + image, "setTitle " + title, "setContextMenu"}));
        QCOMPARE(tray_->title, title);
        QCOMPARE(tray_->menuLabels(), menu);
        for (const TrayMenuItem& item : tray_->menu) QVERIFY(item.enabled);
    }

    void updateFailureSkipsTheRest_data() {
        QTest::addColumn<QString>("failingStep");
        QTest::addColumn<QStringList>("calls");
        // A failing step is not recorded, and the steps after it never run. Each row lists only
        // the calls made before the failure.
        QTest::newRow("image") << "setImage" << QStringList{};
        QTest::newRow("title") << "setTitle"
                               << QStringList{"setImage assets/icons/tray-protected.svg"};
        QTest::newRow("menu") << "setContextMenu"
                              << QStringList{"setImage assets/icons/tray-protected.svg",
                                             "setTitle Norvane VPN - Connected"};
    }
    void updateFailureSkipsTheRest() {
        QFETCH(QString, failingStep);
        QFETCH(QStringList, calls);
        initialiseTray();
        tray_->failOn = failingStep;
        tray_->failWith = QStringLiteral("icon gone");
        LogCapture log;
        tunnel_->report("connected");
        QTRY_COMPARE(log.lines, QStringList{"Tray update error: icon gone"});
        QCOMPARE(tray_->calls, calls);
        // The menu call never succeeded, so the not-connected menu stays.
        QCOMPARE(tray_->menuLabels(), kNotConnectedMenu);
    }

    void trayEvents_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QStringList>("windowCalls");
        QTest::addColumn<QStringList>("trayCalls");
        // A click shows the window, a right-click pops up the menu, and any other name, even an
        // empty one, does nothing.
        QTest::newRow("click shows the window") << "click" << QStringList{"show"} << QStringList{};
        QTest::newRow("right-click opens the menu")
            << "right-click" << QStringList{} << QStringList{"popUpContextMenu"};
        QTest::newRow("other events are ignored")
            << "double-click" << QStringList{} << QStringList{};
        QTest::newRow("empty name") << "" << QStringList{} << QStringList{};
    }
    void trayEvents() {
        QFETCH(QString, event);
        QFETCH(QStringList, windowCalls);
        QFETCH(QStringList, trayCalls);
        initialiseTray();
        tray_->sendEvent(event);
        QCOMPARE(window_->calls, windowCalls);
        QCOMPARE(tray_->calls, trayCalls);
    }

    void showItemShowsTheWindow() {
        initialiseTray();
        QVERIFY(tray_->choose("Show Norvane VPN"));
        QCOMPARE(window_->calls, QStringList{"show"});
    }

    void disconnectItemDisconnectsAndSwitchesBack() {
        initialiseTray();
        connectTunnel();
        LogCapture log;
        QVERIFY(tray_->choose("Disconnect VPN"));
        QTRY_COMPARE(tray_->menuLabels(), kNotConnectedMenu);
        QCOMPARE(tray_->title, QStringLiteral("Norvane VPN"));
        // Disconnecting clears the kill switch rules and stops the tunnel exactly once.
        QVERIFY(clearedTheRules(*runner_));
        QCOMPARE(tunnel_->count("stop"), 1);
    }

    void failedDisconnectKeepsTheConnectedForm() {
        initialiseTray();
        connectTunnel();
        // The failed stop raises failed with an "Error disconnecting: " message. The toggle ends,
        // and the tray keeps its connected form.
        tunnel_->failures.insert("stop", "Tunnel service unavailable");
        QSignalSpy failed(&connection(), &Connection::failed);
        QVERIFY(tray_->choose("Disconnect VPN"));
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed.first().at(0).toString(),
                 QStringLiteral("Error disconnecting: Tunnel service unavailable"));
        QVERIFY(!connection().isToggling());
        QCOMPARE(tray_->menuLabels(), kConnectedMenu);
        QCOMPARE(tray_->title, QStringLiteral("Norvane VPN - Connected"));
    }

    // The process ends with code 0 once the wait is over, however the disconnect goes.
    void quitEndsTheProcessAfterTheWait_data() {
        QTest::addColumn<QString>("disconnect");
        QTest::newRow("disconnect completes") << "completes";
        QTest::newRow("disconnect hangs") << "hangs";
        QTest::newRow("disconnect fails") << "fails";
    }
    void quitEndsTheProcessAfterTheWait() {
        QFETCH(QString, disconnect);
        StuckTunnel* stuck = nullptr;
        // "hangs" builds a client whose tunnel holds its stop. "fails" makes the existing fake's
        // stop fail.
        if (disconnect == "hangs") {
            auto made = std::make_unique<StuckTunnel>();
            stuck = made.get();
            build(std::move(made));
        }
        if (disconnect == "fails") tunnel_->failures.insert("stop", "Tunnel service unavailable");
        initialiseTray();
        LogCapture log;

        QElapsedTimer clock;
        clock.start();
        QVERIFY(tray_->choose("Quit"));
        // The disconnect is over (or stuck); the process still waits out its time.
        QTRY_COMPARE(tunnel_->count("stop") + (stuck ? stuck->stuckStops : 0), 1);
        QTRY_COMPARE(exit_->code(), std::optional<int>(0));
        // The wait is a coarse timer, which Qt lets fire up to 5 % early.
        QVERIFY(clock.elapsed() >= timings().quitWait.count() * 95 / 100);
        // However the disconnect went, the exit is asked for once.
        QCOMPARE(exit_->calls, 1);
        QVERIFY(clearedTheRules(*runner_));
        QCOMPARE(tunnel_->count("stop") + (stuck ? stuck->stuckStops : 0), 1);
        QCOMPARE(log.withPrefix("Unhandled error"), QStringList{});
        // Releasing the held stop lets its coroutine go on rather than stay suspended.
        if (stuck) emit stuck->released();
    }

    void closingTheWindow_data() {
        QTest::addColumn<QString>("tray");
        QTest::addColumn<bool>("quits");
        QTest::newRow("working tray") << "working" << false;
        QTest::newRow("no tray on the desktop") << "unavailable" << true;
        QTest::newRow("tray failed to initialise") << "failed" << true;
    }
    void closingTheWindow() {
        QFETCH(QString, tray);
        QFETCH(bool, quits);
        // available false stands for a desktop without a notification area. "failed" makes
        // initialisation itself fail.
        tray_->available = tray != "unavailable";
        if (tray == "failed") tray_->failOn = "initialize";
        LogCapture log;
        SystemTray& systemTray = (*client_)->tray;
        awaitTask(systemTray.initSystemTray());

        // Closing always hides the window. Without a working tray it also quits, with code 0 and
        // one stop.
        systemTray.closeMainWindow();
        QCOMPARE(window_->calls, QStringList{"hide"});
        if (quits) {
            QTRY_COMPARE(exit_->code(), std::optional<int>(0));
            QCOMPARE(tunnel_->count("stop"), 1);
        } else {
            // A quit started by the close would end the process no later than one started now.
            QVERIFY(tray_->choose("Quit"));
            QTRY_COMPARE(exit_->code(), std::optional<int>(0));
            QCOMPARE(exit_->calls, 1);
            QCOMPARE(tunnel_->count("stop"), 1);
        }
    }
    // The tray follows the connection alone, whatever changed it (no dashboard exists here):
    // the tunnel's reports, a restored connection, the kill switch engaged by hand or by the
    // monitor after a drop, and its clearing.
    void followsTheConnection_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("image");
        QTest::addColumn<QStringList>("menu");
        const QString unprotected = "assets/icons/tray-unprotected.svg";
        const QString protectedImage = "assets/icons/tray-protected.svg";
        const QString blocked = "assets/icons/tray-blocked.svg";
        QTest::newRow("connected report")
            << "connected"
            << "Norvane VPN - Connected" << protectedImage << kConnectedMenu;
        QTest::newRow("drop report") << "dropped"
                                     << "Norvane VPN" << unprotected << kNotConnectedMenu;
        QTest::newRow("restored connection")
            << "restored"
            << "Norvane VPN - Connected" << protectedImage << kConnectedMenu;
        // The kill switch form keeps the connected menu, so Disconnect VPN stays offered as the
        // way out.
        QTest::newRow("kill switch engaged: the way out stays offered")
            << "engaged"
            << "Norvane VPN - Kill switch on" << blocked << kConnectedMenu;
        QTest::newRow("monitor engages after a drop")
            << "monitor"
            << "Norvane VPN - Kill switch on" << blocked << kConnectedMenu;
        QTest::newRow("kill switch cleared") << "cleared"
                                             << "Norvane VPN" << unprotected << kNotConnectedMenu;
    }
    void followsTheConnection() {
        QFETCH(QString, event);
        QFETCH(QString, title);
        QFETCH(QString, image);
        QFETCH(QStringList, menu);
        VpnService& vpn = (*client_)->vpn;
        initialiseTray();
        if (event == "connected") {
            tunnel_->report("connected");
        } else if (event == "dropped") {
            connectTunnel();
            tunnel_->report("no_connection");
        } else if (event == "restored") {
            // The tunnel already reports connected, so the restore finds it up.
            tunnel_->code = QString("connected");
            awaitTask(connection().restore());
        } else if (event == "engaged" || event == "cleared") {
            connectTunnel();
            tunnel_->report("disconnected");
            awaitTask(vpn.blockTraffic());
            if (event == "cleared") awaitTask(vpn.disconnect());
        } else if (event == "monitor") {
            awaitTask(vpn.connect(kSampleTunnelConfig));
            QTRY_COMPARE(tray_->menuLabels(), kConnectedMenu);
            tunnel_->report("disconnected");
            QTRY_VERIFY(vpn.killSwitchEngaged());
        }
        QTRY_COMPARE(tray_->title, title);
        // Only the last image call counts, since earlier steps of a row may have set other images.
        QCOMPARE(tray_->calls.filter("setImage").last(), "setImage " + image);
        QCOMPARE(tray_->menuLabels(), menu);
    }
};

QTEST_MAIN(SystemTrayTest)
#include "tst_system_tray.moc"
