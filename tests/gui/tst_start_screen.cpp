// The root and the start screen: theme, title, icon, fonts, the token decision, and putting the
// window away to the tray.
#include "app/app_window.h"
#include "app/auth_gate.h"
#include "app/navigation.h"
#include "app/norvane_app.h"
#include "app/system_tray.h"
#include "platform/platform.h"
#include "screens/login_screen.h"
#include "services/api_service.h"
#include "services/kill_switch.h"
#include "support/await_task.h"
#include "support/fakes/fake_data_protection.h"
#include "support/fakes/fake_tray.h"
#include "support/fakes/fake_tunnel_component.h"
#include "support/fakes/fake_window_control.h"
#include "support/fakes/fixed_clock.h"
#include "support/scratch_home.h"
#include "support/test_environment.h"
#include "support/test_http_server.h"

#include <QGlyphRun>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QTextLayout>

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
    ScratchHome home_;       // the sign-in screen reads stored values from here
    KillSwitch killSwitch_;  // the dashboard, once shown, may arm or ask it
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
        _trayInitialized = false;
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
        LogCapture log;
        QStringList shown;
        auto recording = connect(Navigation::instance(), &Navigation::currentScreenChanged, this,
                                 [&] { shown.append(Navigation::instance()->currentScreen()); });
        NorvaneApp app;
        app.run();
        QTRY_COMPARE(Navigation::instance()->currentScreen(), screen);
        QVERIFY(findItem(app, item.toLatin1().constData()));
        disconnect(recording);
        // Only the chosen screen was ever built: no sign-in screen came and went before the
        // dashboard, and its prefill ran only when it is the one shown.
        QCOMPARE(shown, QStringList{screen});
        QTRY_COMPARE(log.withPrefix("Loaded saved email").size(), screen == "login" ? 1 : 0);
    }

    // The remembered sign-in is read with the token, before the interface exists: the form is
    // filled as it is built, so its first frame shows it, and the store is not read again.
    void signInFormIsFilledAsItIsBuilt() {
        installMemorySecureStore();
        awaitTask(ApiService::saveCredential("email", "me@example.com"));
        awaitTask(ApiService::saveCredential("password", "pw-Secret"));
        LogCapture log;
        AuthGate gate;
        awaitTask(gate.decision());
        QCOMPARE(gate.screen(), QStringLiteral("login"));
        NorvaneApp app;
        app.run(&gate);
        // No turn of the event loop since the load.
        QQuickItem* login = findItem(app, "loginScreen");
        QVERIFY(login);
        const auto* state = login->property("screenState").value<LoginScreen*>();
        QVERIFY(state);
        QCOMPARE(state->email(), QStringLiteral("me@example.com"));
        QCOMPARE(state->password(), QStringLiteral("pw-Secret"));
        QVERIFY(state->rememberMe());
        QCOMPARE(log.withPrefix("Loaded saved email"),
                 QStringList{"Loaded saved email: me@example.com password: set"});
    }

    // The start-up's load: the window exists hidden once it resolves, and the start screen's
    // content follows the decision.
    void loadBuildsTheHiddenWindow() {
        installMemorySecureStore()->entries.insert("jwt_token", "not-a-jwt");
        AuthGate gate;
        NorvaneApp app;
        awaitTask(app.load(&gate));
        QVERIFY(app.window());
        QVERIFY(!app.window()->isVisible());
        awaitTask(gate.decision());
        QVERIFY(findItem(app, "dashboardScreen"));
        QVERIFY(!findItem(app, "loginScreen"));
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

    void minimisingPutsTheWindowInTheTray_data() {
        QTest::addColumn<QString>("tray");
        QTest::addColumn<bool>("toTray");
        QTest::newRow("tray shown") << "available" << true;
        QTest::newRow("no tray on the desktop") << "unavailable" << false;
        QTest::newRow("tray failed to start") << "failed" << false;
    }
    void minimisingPutsTheWindowInTheTray() {
        QFETCH(QString, tray);
        QFETCH(bool, toTray);
        installMemorySecureStore();
        auto* fakeTray = Seam<Tray>::install(std::make_unique<FakeTray>());
        fakeTray->available = tray != "unavailable";
        if (tray == "failed") fakeTray->failOn = "initialize";
        awaitTask(initSystemTray());
        auto* control = Seam<WindowControl>::install(std::make_unique<QuickWindowControl>());
        NorvaneApp app;
        app.run();
        QQuickWindow* window = app.window();
        QVERIFY(window);
        control->attach(window);
        control->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QSignalSpy states(window, &QWindow::windowStateChanged);

        window->showMinimized();  // what the title bar's button asks for

        QTRY_VERIFY(states.contains(QVariantList{QVariant::fromValue(Qt::WindowMinimized)}));
        if (toTray) {
            QTRY_VERIFY(!window->isVisible());
            // The tray brings it back, restored.
            fakeTray->sendEvent("click");
            QVERIFY(window->isVisible());
            QTRY_VERIFY(!(window->windowStates() & Qt::WindowMinimized));
        } else {
            // Without a tray the task bar is the only way back: the window stays there.
            QCoreApplication::processEvents();
            QVERIFY(window->isVisible());
        }
    }

    void windowCarriesTheApplicationIcon() {
        installMemorySecureStore();
        NorvaneApp app;
        app.run();
        const QIcon icon = app.window()->icon();
        QVERIFY(!icon.isNull());
        for (int size : {16, 32, 48, 256}) {
            QCOMPARE(icon.pixmap(QSize(size, size)).size(), QSize(size, size));
        }
    }

    void emojiDrawAsPictures_data() {
        QTest::addColumn<QString>("text");
        QTest::newRow("rocket") << "🚀";
        QTest::newRow("house") << "🏠";
        QTest::newRow("link") << "🔗";
        QTest::newRow("star") << "⭐";
    }
    void emojiDrawAsPictures() {
        QFETCH(QString, text);
        installMemorySecureStore();
        NorvaneApp app;
        app.run();
        QTRY_VERIFY(findItem(app, "loginTitle"));
        // The views' own font, with the fallbacks the system offers for what it lacks.
        const QFont font = findItem(app, "loginTitle")->property("font").value<QFont>();
        QTextLayout layout(text, font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        const QList<QGlyphRun> runs = layout.glyphRuns();
        QVERIFY(!runs.isEmpty());
        for (const QGlyphRun& run : runs) {
            // Glyph 0 is the font's missing-glyph box.
            QVERIFY2(!run.glyphIndexes().contains(0), qPrintable(run.rawFont().familyName()));
        }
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
