// The tray: its two forms, its events and menu items, its failures, and closing the window.
#include "app/system_tray.h"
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
#include "support/test_environment.h"

#include <QElapsedTimer>
#include <QTest>

#include <QCoroSignal>

using namespace norvane;
using namespace norvane::test;

namespace {
const QStringList kNotConnectedMenu{"Show Norvane VPN", "-", "-", "Quit"};
const QStringList kConnectedMenu{"Show Norvane VPN", "-", "Disconnect VPN", "-", "Quit"};

// A tunnel whose "stop" request does not complete until the test lets it.
class StuckTunnel : public FakeTunnelComponent {
    Q_OBJECT
public:
    QCoro::Task<> stop() override {
        ++stuckStops;
        co_await qCoro(this, &StuckTunnel::released);
        co_await FakeTunnelComponent::stop();
    }
    int stuckStops = 0;

signals:
    void released();
};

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
    FakeTray* tray_ = nullptr;
    FakeWindowControl* window_ = nullptr;
    FakeProcessExit* exit_ = nullptr;
    FakeTunnelComponent* tunnel_ = nullptr;
    RecordingCommandRunner* runner_ = nullptr;
    std::unique_ptr<KillSwitch> killSwitch_;

    void initialiseTray() {
        awaitTask(initSystemTray());
        QVERIFY(_trayInitialized);
        tray_->calls.clear();
    }

private slots:
    void init() {
        setTimings(shortTimings());
        _trayInitialized = false;
        tray_ = Seam<Tray>::install(std::make_unique<FakeTray>());
        window_ = Seam<WindowControl>::install(std::make_unique<FakeWindowControl>());
        exit_ = Seam<ProcessExit>::install(std::make_unique<FakeProcessExit>());
        VpnService::_initialized = false;
        tunnel_ = Seam<TunnelComponent>::install(std::make_unique<FakeTunnelComponent>());
        runner_ = Seam<CommandRunner>::install(std::make_unique<RecordingCommandRunner>());
        Seam<RuleTool>::install(std::make_unique<NetshRuleTool>("C:\\Windows\\System32\\cmd.exe"));
        killSwitch_ = std::make_unique<KillSwitch>();
    }
    void cleanup() { killSwitch_.reset(); }

    void initialisesTheNotConnectedForm() {
        LogCapture log;
        awaitTask(initSystemTray());
        QVERIFY(_trayInitialized);
        QCOMPARE(tray_->calls,
                 (QStringList{"initialize Norvane VPN assets/icons/tray-unprotected.svg",
                              "setContextMenu", "registerEventHandler"}));
        QCOMPARE(tray_->menuLabels(), kNotConnectedMenu);
        for (const TrayMenuItem& item : tray_->menu) QVERIFY(item.enabled);
        QVERIFY(log.lines.isEmpty());
    }

    void initialisesOnce() {
        initialiseTray();
        awaitTask(initSystemTray());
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
        tray_->failOn = failingStep;
        tray_->failWith = QStringLiteral("no notification area");
        LogCapture log;
        awaitTask(initSystemTray());
        QVERIFY(!_trayInitialized);
        QCOMPARE(log.lines, QStringList{"System tray error: no notification area"});

        // Without a working tray, updates do nothing at all.
        tray_->failOn.clear();
        tray_->calls.clear();
        log.lines.clear();
        awaitTask(updateTrayIcon(true));
        QVERIFY(tray_->calls.isEmpty());
        QVERIFY(log.lines.isEmpty());
    }

    void updateBeforeInitialisationDoesNothing() {
        LogCapture log;
        awaitTask(updateTrayIcon(true));
        awaitTask(updateTrayIcon(false));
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
        awaitTask(updateTrayIcon(!connected));
        tray_->calls.clear();
        awaitTask(updateTrayIcon(connected));
        QCOMPARE(tray_->calls,
                 (QStringList{"setImage " + image, "setTitle " + title, "setContextMenu"}));
        QCOMPARE(tray_->title, title);
        QCOMPARE(tray_->menuLabels(), menu);
        for (const TrayMenuItem& item : tray_->menu) QVERIFY(item.enabled);
    }

    void updateFailureSkipsTheRest_data() {
        QTest::addColumn<QString>("failingStep");
        QTest::addColumn<QStringList>("calls");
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
        awaitTask(updateTrayIcon(true));
        QCOMPARE(tray_->calls, calls);
        QCOMPARE(log.lines, QStringList{"Tray update error: icon gone"});
        QCOMPARE(tray_->menuLabels(), kNotConnectedMenu);
    }

    void trayEvents_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QStringList>("windowCalls");
        QTest::addColumn<QStringList>("trayCalls");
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
        awaitTask(updateTrayIcon(true));
        LogCapture log;
        QVERIFY(tray_->choose("Disconnect VPN"));
        QTRY_COMPARE(tray_->menuLabels(), kNotConnectedMenu);
        QCOMPARE(tray_->title, QStringLiteral("Norvane VPN"));
        QVERIFY(clearedTheRules(*runner_));
        QCOMPARE(tunnel_->count("stop"), 1);
    }

    void failedDisconnectKeepsTheConnectedForm() {
        initialiseTray();
        awaitTask(updateTrayIcon(true));
        tunnel_->failures.insert("stop", "Tunnel service unavailable");
        LogCapture log;
        QVERIFY(tray_->choose("Disconnect VPN"));
        QTRY_COMPARE(log.withPrefix("Unhandled error: "),
                     QStringList{"Unhandled error: Tunnel service unavailable"});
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
        if (disconnect == "hangs") {
            tunnel_ = stuck = Seam<TunnelComponent>::install(std::make_unique<StuckTunnel>());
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
        QCOMPARE(exit_->calls, 1);
        QVERIFY(clearedTheRules(*runner_));
        QCOMPARE(tunnel_->count("stop") + (stuck ? stuck->stuckStops : 0), 1);
        QCOMPARE(log.withPrefix("Unhandled error"), QStringList{});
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
        tray_->available = tray != "unavailable";
        if (tray == "failed") tray_->failOn = "initialize";
        LogCapture log;
        awaitTask(initSystemTray());

        closeMainWindow();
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
    // The tray follows the tunnel's reports, a restored connection and the kill switch, whoever
    // else switches it.
    void followsTheTunnel_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QStringList>("menu");
        QTest::newRow("connected report") << "connected"
                                          << "Norvane VPN - Connected" << kConnectedMenu;
        QTest::newRow("drop report") << "dropped"
                                     << "Norvane VPN" << kNotConnectedMenu;
        QTest::newRow("restored connection") << "restored"
                                             << "Norvane VPN - Connected" << kConnectedMenu;
        QTest::newRow("kill switch engaged: the way out stays offered")
            << "engaged"
            << "Norvane VPN - Kill switch on" << kConnectedMenu;
        QTest::newRow("kill switch cleared") << "cleared"
                                             << "Norvane VPN" << kNotConnectedMenu;
    }
    void followsTheTunnel() {
        QFETCH(QString, event);
        QFETCH(QString, title);
        QFETCH(QStringList, menu);
        initialiseTray();
        if (event == "connected") {
            tunnel_->report("connected");
        } else if (event == "dropped") {
            awaitTask(updateTrayIcon(true));
            tunnel_->report("no_connection");
        } else if (event == "restored") {
            tunnel_->code = QString("connected");
            VpnService::_startKillSwitchMonitor();
        } else if (event == "engaged" || event == "cleared") {
            awaitTask(updateTrayIcon(true));
            tunnel_->report("disconnected");
            awaitTask(VpnService::blockTraffic());
            if (event == "cleared") awaitTask(VpnService::disconnect());
        }
        QTRY_COMPARE(tray_->title, title);
        QCOMPARE(tray_->menuLabels(), menu);
    }
};

QTEST_MAIN(SystemTrayTest)
#include "tst_system_tray.moc"
