// The root and the start screen: theme, title, icon, fonts, the token decision, and putting the
// window away to the tray.
#include "app/app_window.h"
#include "app/auth_gate.h"
#include "app/norvane_app.h"
#include "app/system_tray.h"
#include "platform/platform.h"
#include "screens/login_screen.h"
#include "support/await_task.h"
#include "support/fake_platform.h"
#include "support/fakes/fake_data_protection.h"
#include "support/fakes/fake_tray.h"
#include "support/fakes/fake_tunnel_component.h"
#include "support/fakes/fake_window_control.h"
#include "support/fakes/fixed_clock.h"
#include "support/scratch_home.h"
#include "support/test_environment.h"
#include "support/test_http_server.h"
#include "support/view_fixture.h"

#include <QGlyphRun>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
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
    ScratchHome home_;        // the sign-in screen reads stored values from here
    TestHttpServer service_;  // answers the dashboard's loads with 404
    std::unique_ptr<TestClient> client_;

    // This test's client of fakes; `adjust` as for TestClient. It outlives the test's window and
    // goes in cleanup(), once nothing waits for a reply any more.
    TestClient& makeClient(const std::function<void(Platform&)>& adjust = {}) {
        client_ = std::make_unique<TestClient>(adjust);
        return *client_;
    }

private slots:
    void initTestCase() {
        QVERIFY(service_.listen());
        useServiceAt(service_.baseUrl());
    }
    void cleanup() {
        waitUntilNoReplyUnderWay();
        client_.reset();
    }

    void showsProgressUntilTheTokenIsRead() {
        GatedSecureStore* store = nullptr;
        TestClient& client = makeClient([&store](Platform& platform) {
            auto gated = std::make_unique<GatedSecureStore>();
            store = gated.get();
            platform.secureStore = std::move(gated);
        });
        NorvaneApp app(*client);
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
        QTRY_COMPARE(client->navigation.currentScreen(), QStringLiteral("login"));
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
        TestClient& client = makeClient();
        if (!token.isNull()) client.fakes.store->entries.insert("jwt_token", token);
        LogCapture log;
        QStringList shown;
        Navigation& navigation = client->navigation;
        auto recording = connect(&navigation, &Navigation::currentScreenChanged, this,
                                 [&] { shown.append(navigation.currentScreen()); });
        NorvaneApp app(*client);
        app.run();
        QTRY_COMPARE(navigation.currentScreen(), screen);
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
        TestClient& client = makeClient();
        awaitTask(client->api.saveCredential("email", "me@example.com"));
        awaitTask(client->api.saveCredential("password", "pw-Secret"));
        LogCapture log;
        AuthGate gate(client->api, client->navigation);
        awaitTask(gate.decision());
        QCOMPARE(gate.screen(), QStringLiteral("login"));
        NorvaneApp app(*client);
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
    // content follows the decision. The start-up starts compiling before the client exists.
    void loadBuildsTheHiddenWindow_data() {
        QTest::addColumn<bool>("compiledFirst");
        QTest::newRow("with the client from the start") << false;
        QTest::newRow("compiling before the client is attached") << true;
    }
    void loadBuildsTheHiddenWindow() {
        QFETCH(bool, compiledFirst);
        std::unique_ptr<NorvaneApp> root;
        if (compiledFirst) {
            root = std::make_unique<NorvaneApp>();
            root->startLoading();
        }
        TestClient& client = makeClient();
        client.fakes.store->entries.insert("jwt_token", "not-a-jwt");
        AuthGate gate(client->api, client->navigation);
        if (root) {
            root->attach(*client);
        } else {
            root = std::make_unique<NorvaneApp>(*client);
        }
        const auto viewsFirst = qScopeGuard([&root] { root.reset(); });
        NorvaneApp& app = *root;
        awaitTask(app.load(&gate));
        QVERIFY(app.window());
        QVERIFY(!app.window()->isVisible());
        awaitTask(gate.decision());
        QVERIFY(findItem(app, "dashboardScreen"));
        QVERIFY(!findItem(app, "loginScreen"));
    }

    void unreadableStoreShowsSignIn() {
        TestClient& client = makeClient();
        client.fakes.store->failWith = QStringLiteral("Secure store error: locked");
        LogCapture log;
        NorvaneApp app(*client);
        app.run();
        QTRY_COMPARE(client->navigation.currentScreen(), QStringLiteral("login"));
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
        QuickWindowControl* control = nullptr;
        TestClient& client = makeClient([&control](Platform& platform) {
            auto quick = std::make_unique<QuickWindowControl>();
            control = quick.get();
            platform.window = std::move(quick);
        });
        FakeTray* fakeTray = client.fakes.tray;
        fakeTray->available = tray != "unavailable";
        if (tray == "failed") fakeTray->failOn = "initialize";
        awaitTask(client->tray.initSystemTray());
        NorvaneApp app(*client);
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
        TestClient& client = makeClient();
        NorvaneApp app(*client);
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
        TestClient& client = makeClient();
        NorvaneApp app(*client);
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
        TestClient& client = makeClient();
        NorvaneApp app(*client);
        QMetaObject::invokeMethod(qApp, "applicationStateChanged",
                                  Q_ARG(Qt::ApplicationState, Qt::ApplicationState(state)));
        QCOMPARE(client.fakes.window->calls, calls);
    }
};

QTEST_MAIN(StartScreenTest)
#include "tst_start_screen.moc"
