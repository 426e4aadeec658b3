// The root and the start screen: theme, title, the token decision and the lifecycle hide.
#include "app/app_window.h"
#include "app/navigation.h"
#include "app/norvane_app.h"
#include "platform/fake/fake_data_protection.h"
#include "platform/fake/fake_tunnel_component.h"
#include "platform/fake/fake_window_control.h"
#include "platform/fake/fixed_clock.h"
#include "platform/platform.h"
#include "support/scratch_home.h"
#include "support/test_environment.h"
#include "support/test_http_server.h"

#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <QCoroSignal>

using namespace norvane;
using namespace norvane::test;

namespace {
// A secure store whose reads complete only when the test releases them.
class GatedSecureStore : public QObject, public MemorySecureStore {
    Q_OBJECT
public:
    QCoro::Task<std::optional<QString>> read(QString key) override {
        co_await qCoro(this, &GatedSecureStore::released);
        co_return co_await MemorySecureStore::read(key);
    }
signals:
    void released();
};

QQuickItem* findItem(NorvaneApp& app, const char* name) {
    return app.window() ? findQuickItem(app.window()->contentItem(), name) : nullptr;
}
}  // namespace

class StartScreenTest : public QObject {
    Q_OBJECT

private:
    ScratchHome home_;  // the sign-in screen reads stored values from here
    FakeWindowControl* window_ = nullptr;
    TestHttpServer service_;  // answers the dashboard's loads with 404

private slots:
    void initTestCase() {
        QVERIFY(service_.listen());
        useServiceAt(service_.baseUrl());
    }
    void init() {
        window_ = Seam<WindowControl>::install(std::make_unique<FakeWindowControl>());
        Seam<DataProtection>::install(std::make_unique<FakeDataProtection>());
        // The dashboard, when shown, asks the tunnel and the service at once.
        Seam<TunnelComponent>::install(std::make_unique<FakeTunnelComponent>());
        Seam<Clock>::install(std::make_unique<FixedClock>());
        Navigation::instance()->setCurrentScreen({});
    }

    void showsProgressUntilTheTokenIsRead() {
        auto* store = Seam<SecureStore>::install(std::make_unique<GatedSecureStore>());
        NorvaneApp app;
        app.run();
        QVERIFY(app.window());
        QCOMPARE(app.window()->title(), QStringLiteral("Norvane VPN"));
        QQuickItem* loading = findItem(app, "authGateLoading");
        QVERIFY(loading);
        QVERIFY(loading->isVisible());
        QCOMPARE(loading->property("color").value<QColor>(), QColor("#0A0E1A"));
        QCOMPARE(findItem(app, "authGateProgress")->property("running").toBool(), true);
        QVERIFY(!findItem(app, "loginScreen"));

        emit store->released();
        QTRY_COMPARE(Navigation::instance()->currentScreen(), QStringLiteral("login"));
        QVERIFY(!loading->isVisible());
    }

    void choosesTheScreenByToken_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("item");
        QTest::newRow("no entry") << QString() << "login"
                                  << "loginScreen";
        QTest::newRow("empty entry") << QString("") << "login"
                                     << "loginScreen";
        QTest::newRow("any text, valid or not") << QString("not-a-jwt") << "dashboard"
                                                << "dashboardScreen";
    }
    void choosesTheScreenByToken() {
        QFETCH(QString, token);
        QFETCH(QString, screen);
        QFETCH(QString, item);
        MemorySecureStore* store = installMemorySecureStore();
        if (!token.isNull()) store->entries.insert("jwt_token", token);
        NorvaneApp app;
        app.run();
        QTRY_COMPARE(Navigation::instance()->currentScreen(), screen);
        QVERIFY(findItem(app, item.toLatin1().constData()));
    }

    void unreadableStoreShowsSignIn() {
        installMemorySecureStore()->failWith = QStringLiteral("Secure store error: locked");
        LogCapture log;
        NorvaneApp app;
        app.run();
        QTRY_COMPARE(Navigation::instance()->currentScreen(), QStringLiteral("login"));
        QCOMPARE(log.withPrefix("Token read error"),
                 QStringList{"Token read error: Secure store error: locked"});
    }

    void hidesTheWindowOnlyWhenHidden_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("hidden") << int(Qt::ApplicationHidden) << QStringList{"hide"};
        QTest::newRow("inactive") << int(Qt::ApplicationInactive) << QStringList{};
        QTest::newRow("suspended") << int(Qt::ApplicationSuspended) << QStringList{};
        QTest::newRow("active") << int(Qt::ApplicationActive) << QStringList{};
    }
    void hidesTheWindowOnlyWhenHidden() {
        QFETCH(int, state);
        QFETCH(QStringList, calls);
        installMemorySecureStore();
        NorvaneApp app;
        QMetaObject::invokeMethod(qApp, "applicationStateChanged",
                                  Q_ARG(Qt::ApplicationState, Qt::ApplicationState(state)));
        QCOMPARE(window_->calls, calls);
    }
};

QTEST_MAIN(StartScreenTest)
#include "tst_start_screen.moc"
