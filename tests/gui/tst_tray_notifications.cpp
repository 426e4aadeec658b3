// The tray's image per state and its desktop notifications, told through a stand-in notification
// service on a private session bus: a drop is told (and its kill switch replaces that notice),
// what the user asked for never is.
#include "core/timings.h"
#include "platform/linux/desktop_notifier.h"
#include "support/await_task.h"
#include "support/fake_platform.h"
#include "support/fakes/fake_process_exit.h"
#include "support/fakes/fake_tray.h"
#include "support/fakes/fake_tunnel_component.h"
#include "support/fakes/fake_window_control.h"
#include "support/fakes/recording_command_runner.h"
#include "support/test_environment.h"
#include "support/tunnel_fixtures.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

using namespace norvane;
using namespace norvane::test;

namespace {
const QString kProtected = QStringLiteral("setImage assets/icons/tray-protected.svg");
const QString kUnprotected = QStringLiteral("setImage assets/icons/tray-unprotected.svg");
const QString kBlocked = QStringLiteral("setImage assets/icons/tray-blocked.svg");

struct Notice {
    uint replaces = 0;
    uint id = 0;
    QString application;
    QString summary;
    QString body;
    uchar urgency = 0;
};

// org.freedesktop.Notifications as a desktop offers it, keeping what it was asked to show.
class StandInNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    QList<Notice> notices;

public slots:
    uint Notify(const QString& application, uint replaces, const QString& /*icon*/,
                const QString& summary, const QString& body, const QStringList& /*actions*/,
                const QVariantMap& hints, int /*timeout*/) {
        const uint id = replaces != 0 ? replaces : ++lastId_;
        notices.append(
            {replaces, id, application, summary, body, hints.value("urgency").value<uchar>()});
        return id;
    }
    // Answered in order after every Notify sent before it on the same connection.
    QString Ping() { return QStringLiteral("pong"); }
    QStringList GetCapabilities() { return {QStringLiteral("body")}; }

private:
    uint lastId_ = 0;
};
}  // namespace

class TrayNotificationsTest : public QObject {
    Q_OBJECT

private:
    QProcess bus_;
    QString address_;
    StandInNotifications service_;
    std::unique_ptr<TestClient> client_;
    FakeTray* tray_ = nullptr;
    FakeTunnelComponent* tunnel_ = nullptr;

    Client& client() { return **client_; }

    QDBusConnection clientBus() const { return QDBusConnection(QStringLiteral("client")); }

    // Every notification the client sent so far has reached the stand-in.
    void settle() {
        QDBusMessage ping = QDBusMessage::createMethodCall("org.freedesktop.Notifications",
                                                           "/org/freedesktop/Notifications",
                                                           "org.freedesktop.Notifications", "Ping");
        // The stand-in answers from this thread: the call waits in an event loop.
        QCOMPARE(clientBus().call(ping, QDBus::BlockWithGui).type(), QDBusMessage::ReplyMessage);
    }

    void connectTunnel() {
        awaitTask(client().vpn.connect(test::kSampleTunnelConfig));
        QTRY_COMPARE(tray_->title, QStringLiteral("Norvane VPN - Connected"));
    }

private slots:
    void initTestCase() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty()) QSKIP("dbus-daemon is not installed (package dbus)");
        bus_.start(daemon, {"--session", "--nofork", "--nopidfile", "--print-address"});
        QVERIFY(bus_.waitForStarted());
        QTRY_VERIFY(bus_.canReadLine());
        address_ = QString::fromUtf8(bus_.readLine()).trimmed();
        QDBusConnection service = QDBusConnection::connectToBus(address_, "stand-in");
        QVERIFY(service.isConnected());
        QVERIFY(service.registerObject("/org/freedesktop/Notifications", &service_,
                                       QDBusConnection::ExportAllSlots));
        QVERIFY(service.registerService("org.freedesktop.Notifications"));
        QVERIFY(QDBusConnection::connectToBus(address_, "client").isConnected());
    }
    void cleanupTestCase() {
        QDBusConnection::disconnectFromBus("client");
        QDBusConnection::disconnectFromBus("stand-in");
        bus_.terminate();  // the daemon this test started, by its pid
        bus_.waitForFinished();
    }

    void init() {
        setTimings(shortTimings());
        service_.notices.clear();
        client_ = std::make_unique<TestClient>([this](Platform& platform) {
            platform.notifier = std::make_unique<DesktopNotifier>(clientBus());
        });
        tray_ = client_->fakes.tray;
        tunnel_ = client_->fakes.tunnel;
        tunnel_->followsRequests = true;
        awaitTask(client().tray.initSystemTray());
        QVERIFY(client().tray.initialized());
        QCOMPARE(tray_->calls.first(),
                 QStringLiteral("initialize Norvane VPN assets/icons/tray-unprotected.svg"));
    }
    void cleanup() {
        // Nothing is left armed or in flight for the next test.
        client_->fakes.rules->failure.clear();
        awaitTask(client().vpn.disconnect());
        settle();
        client_.reset();
    }

    // A drop is told at once; the kill switch's engagement replaces that notice, and the icon
    // turns from protected to blocked. Both notices say what to do and stay until dismissed.
    void dropIsToldOnceAndTheKillSwitchReplacesIt() {
        connectTunnel();
        QVERIFY(tray_->calls.contains(kProtected));
        tray_->calls.clear();

        tunnel_->report(QStringLiteral("disconnected"));
        QTRY_COMPARE(tray_->title, QStringLiteral("Norvane VPN - Kill switch on"));
        QCOMPARE(tray_->calls.filter("setImage").last(), kBlocked);
        const QString blocked = QStringLiteral(
            "Traffic is blocked until you disconnect (Disconnect VPN in the tray menu or the "
            "window).");
        QTRY_VERIFY(!service_.notices.isEmpty() && service_.notices.last().body == blocked);
        settle();
        const Notice& last = service_.notices.last();
        QCOMPARE(last.summary, QStringLiteral("Norvane VPN: connection lost"));
        QCOMPARE(last.application, QStringLiteral("Norvane VPN"));
        QCOMPARE(last.urgency, uchar(2));
        // One drop, one notification on the desktop: a second notice replaces the first.
        QVERIFY(service_.notices.size() <= 2);
        if (service_.notices.size() == 2) {
            QCOMPARE(service_.notices.first().body,
                     QStringLiteral("The VPN disconnected without you asking: your traffic is not "
                                    "protected."));
            QCOMPARE(last.replaces, service_.notices.first().id);
        }

        // The user's way out is not told, and the icon says "not protected".
        service_.notices.clear();
        tray_->calls.clear();
        awaitTask(client().connection.disconnect());
        QTRY_COMPARE(tray_->title, QStringLiteral("Norvane VPN"));
        settle();
        QCOMPARE(service_.notices.size(), 0);
        QCOMPARE(tray_->calls.filter("setImage").last(), kUnprotected);
    }

    // A drop the kill switch cannot hold (its rule tool fails) is still told.
    void dropWithoutEngagementIsTold() {
        connectTunnel();
        client_->fakes.rules->failure = QStringLiteral("rule tool missing");
        LogCapture log;
        tunnel_->report(QStringLiteral("disconnected"));
        QTRY_COMPARE(service_.notices.size(), 1);
        QCOMPARE(service_.notices.first().body,
                 QStringLiteral("The VPN disconnected without you asking: your traffic is not "
                                "protected."));
        QTRY_COMPARE(tray_->title, QStringLiteral("Norvane VPN"));
        QCOMPARE(tray_->calls.filter("setImage").last(), kUnprotected);
    }

    // What the user asks for is never told.
    void userActionsAreNotTold_data() {
        QTest::addColumn<QString>("action");
        QTest::newRow("disconnect") << "disconnect";
        QTest::newRow("tray's Disconnect VPN") << "tray disconnect";
        QTest::newRow("another server") << "reconnect";
    }
    void userActionsAreNotTold() {
        QFETCH(QString, action);
        connectTunnel();
        tray_->calls.clear();
        if (action == "disconnect") {
            awaitTask(client().connection.disconnect());
        } else if (action == "tray disconnect") {
            QVERIFY(tray_->choose("Disconnect VPN"));
        } else {
            // The tunnel is replaced: it reports down on the way and up again.
            tunnel_->followsRequests = false;
            tunnel_->holdStart = true;
            auto replacing = client().vpn.connect(test::kSampleTunnelConfig);
            tunnel_->report(QStringLiteral("disconnected"));
            tunnel_->report(QStringLiteral("connected"));
            tunnel_->releaseStart();
            awaitTask(std::move(replacing));
        }
        const bool connected = action == "reconnect";
        QTRY_COMPARE(tray_->title, connected ? QStringLiteral("Norvane VPN - Connected")
                                             : QStringLiteral("Norvane VPN"));
        QVERIFY(connected ? client().vpn._monitoring() : !client().vpn._monitoring());
        settle();
        QCOMPARE(service_.notices.size(), 0);
        QCOMPARE(tray_->calls.filter("setImage").last(), connected ? kProtected : kUnprotected);
        QVERIFY(!tray_->calls.contains(kBlocked));
    }

    // Without a notification service the tray still follows the state; the failure is logged.
    void noNotificationServiceIsLogged() {
        QDBusConnection service("stand-in");
        QVERIFY(service.unregisterService("org.freedesktop.Notifications"));
        connectTunnel();
        LogCapture log;
        tunnel_->report(QStringLiteral("disconnected"));
        QTRY_COMPARE(tray_->title, QStringLiteral("Norvane VPN - Kill switch on"));
        QTRY_VERIFY(!log.withPrefix("Notification error: ").isEmpty());
        QVERIFY(service.registerService("org.freedesktop.Notifications"));
    }
};

QTEST_MAIN(TrayNotificationsTest)
#include "tst_tray_notifications.moc"
