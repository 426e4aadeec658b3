// The sign-in screen's state against the in-test account service: prefill, sign-in outcomes,
// the order of what is stored, failures, the busy state and the sign-up link.
#include "app/navigation.h"
#include "core/app_paths.h"
#include "platform/platform.h"
#include "screens/login_screen.h"
#include "services/api_service.h"
#include "support/await_task.h"
#include "support/fakes/fake_data_protection.h"
#include "support/fakes/fake_url_launcher.h"
#include "support/scratch_home.h"
#include "support/test_environment.h"
#include "support/test_http_server.h"
#include "support/unit_account.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <functional>
#include <memory>

using namespace norvane;
using namespace norvane::test;

namespace {
// All three texts contain the word Secret, which cleanup looks for in every captured log line, so
// any of them reaching the log fails the test.
const QString kOldPassword = QStringLiteral("old-Secret-1");
// The inner space must survive: typedScreen pads this password with outer spaces, and the request
// body is expected to hold it exactly as written here.
const QString kNewPassword = QStringLiteral("new Secret 2");
// Equals the token text in the canned server replies, so the stored jwt_token entry can be
// compared with it.
const QString kToken = QStringLiteral("tok-Secret-3");

// Calls `beforeWrite` whenever something is about to be written to the store.
class WatchedSecureStore : public MemorySecureStore {
public:
    // The hook runs before the write is handed on, so anything it reads shows the state just
    // before this write lands; with no hook set the call only forwards.
    QCoro::Task<> write(QString key, QString value) override {
        if (beforeWrite) beforeWrite();
        co_await MemorySecureStore::write(key, value);
    }
    // Empty until a test sets it; once set it fires on every later write through this store, so a
    // value it records comes from the last such write.
    std::function<void()> beforeWrite;
};

// The e-mail file's bytes as they are on disk this moment; "absent" when there is none.
QByteArray emailFileNow() {
    // Opened anew on each call so a capture shows the disk at that instant; a file that cannot be
    // opened yields the marker absent instead of contents.
    QFile file(appSupportDirectory() + "/email.cred");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("absent");
}

// QTRY_VERIFY spins the event loop until loading ends or its timeout runs out, and it returns on
// failure, which is why it sits in a void function of its own.
void waitUntilIdle(LoginScreen& screen) { QTRY_VERIFY(!screen.isLoading()); }
}  // namespace

class LoginScreenTest : public QObject {
    Q_OBJECT

private:
    // Declared first, so destruction would remove it last; cleanup also resets it last, after the
    // log capture and the world.
    std::unique_ptr<ScratchHome> home_;
    std::unique_ptr<LogCapture> log_;
    std::unique_ptr<AccountWorld> world_;
    // These three point into world_ and do not own what they point to; they are valid only between
    // init and cleanup.
    WatchedSecureStore* store_ = nullptr;
    FakeUrlLauncher* launcher_ = nullptr;
    TestHttpServer* server_ = nullptr;

    ApiService& api() { return world_->api(); }
    Navigation& navigation() { return world_->client->navigation; }
    // Each call builds a new screen on the same api, navigation and launcher, so a test can open a
    // second screen to see what the first one used up.
    std::unique_ptr<LoginScreen> newScreen() {
        return std::make_unique<LoginScreen>(api(), navigation(), *launcher_);
    }
    // Reads a credential back through the api and blocks until the task ends; std::nullopt means
    // nothing is stored under that name.
    std::optional<QString> stored(const QString& name) {
        return awaitTask(api().getCredential(name));
    }

    // An older sign-in in the store, so a test can tell whether the login replaced it, cleared it
    // or left it.
    void rememberOld() {
        awaitTask(api().saveCredential("email", "old@example.com"));
        awaitTask(api().saveCredential("password", kOldPassword));
    }
    // A screen whose prefill has run, with the fields typed over and the box set as asked.
    std::unique_ptr<LoginScreen> typedScreen(bool rememberMe) {
        auto screen = newScreen();
        // Waits for the prefill's log line before typing, so the asynchronous prefill cannot
        // overwrite the typed fields later; the lambda gives QTRY_VERIFY a void function to return
        // from.
        [&] { QTRY_VERIFY(!log_->withPrefix("Loaded saved email").isEmpty()); }();
        // Outer spaces on both fields check that the request sends them trimmed while the
        // password's inner space stays.
        screen->setEmail("  me@example.com ");
        screen->setPassword(" " + kNewPassword + "  ");
        // The prefill may already have ticked the box, so it is toggled only when it differs from
        // what was asked.
        if (screen->rememberMe() != rememberMe) screen->toggleRememberMe();
        return screen;
    }

private slots:
    void init() {
        home_ = std::make_unique<ScratchHome>();
        // A store that tells when it is written to, for the test of the order of the writes.
        world_ = std::make_unique<AccountWorld>([this](Platform& platform) {
            // The watching store goes in before the client starts, and store_ keeps a plain
            // pointer to it for the hooks and the checks of its entries.
            store_ = replaceWith(platform.secureStore, std::make_unique<WatchedSecureStore>());
        });
        QVERIFY(world_->start());
        server_ = &world_->server;
        launcher_ = world_->client.fakes.launcher;
        // The capture starts after the world is up, so only lines from the test itself are
        // collected; prefillsFromTheStore expects exactly one line in all.
        log_ = std::make_unique<LogCapture>();
    }
    void cleanup() {
        // Before anything is torn down, every line logged during the test is checked for the word
        // shared by the three secret constants.
        for (const QString& line : log_->lines) {
            QVERIFY2(!line.contains("Secret"), qPrintable("secret in the log: " + line));
        }
        // Torn down in reverse order of creation: the log capture, then the world with its server
        // and client, then the scratch home.
        log_.reset();
        world_.reset();
        home_.reset();
    }

    void prefillsFromTheStore_data() {
        QTest::addColumn<std::optional<QString>>("email");
        QTest::addColumn<std::optional<QString>>("password");
        QTest::addColumn<QString>("logLine");
        QTest::addColumn<bool>("filled");
        using Text = std::optional<QString>;
        // Only when both are present are the fields filled and the box ticked; the log names the
        // e-mail but gives the password only as set or null.
        QTest::newRow("both stored") << Text("me@example.com") << Text(kOldPassword)
                                     << "Loaded saved email: me@example.com password: set" << true;
        QTest::newRow("e-mail without password")
            << Text("me@example.com") << Text()
            << "Loaded saved email: me@example.com password: null" << false;
        QTest::newRow("password without e-mail")
            << Text() << Text(kOldPassword) << "Loaded saved email: null password: set" << false;
        QTest::newRow("nothing stored")
            << Text() << Text() << "Loaded saved email: null password: null" << false;
        // Empty texts are stored, yet the prefill logs them as null and leaves the box off, so an
        // empty saved value counts as none.
        QTest::newRow("empty texts count as nothing")
            << Text("") << Text("") << "Loaded saved email: null password: null" << false;
    }
    void prefillsFromTheStore() {
        QFETCH(std::optional<QString>, email);
        QFETCH(std::optional<QString>, password);
        QFETCH(QString, logLine);
        QFETCH(bool, filled);
        if (email) awaitTask(api().saveCredential("email", *email));
        if (password) awaitTask(api().saveCredential("password", *password));
        auto screen = newScreen();
        // The prefill runs asynchronously, so the test waits for its single log line before it
        // reads the fields.
        QTRY_COMPARE(log_->lines, QStringList{logLine});
        // When not filled, both fields stay empty even if one of the two was stored.
        QCOMPARE(screen->email(), filled ? *email : QString());
        QCOMPARE(screen->password(), filled ? *password : QString());
        QCOMPARE(screen->rememberMe(), filled);
        // The password starts obscured and no error shows in every row, filled or not.
        QVERIFY(screen->obscurePassword());
        QVERIFY(!screen->errorVisible());
    }

    // What the screen before hands over goes to the next sign-in screen alone: the notice, and
    // the remembered sign-in read already (filled at once, without reading the store again).
    void handedOverOnceThroughNavigation() {
        rememberOld();
        // The offered sign-in differs from the stored one, so the fields show which of the two the
        // first screen used.
        navigation().offerSavedSignIn({QStringLiteral("me@example.com"), kNewPassword});
        navigation().replace(QStringLiteral("login"), LoginScreen::sessionEndedNotice());

        // No wait before these checks: the first screen takes the handover and the notice at once
        // on construction.
        auto first = newScreen();
        QCOMPARE(first->email(), QStringLiteral("me@example.com"));
        QCOMPARE(first->password(), kNewPassword);
        QVERIFY(first->rememberMe());
        QCOMPARE(first->notice(), LoginScreen::sessionEndedNotice());

        // A second screen gets neither the notice nor the handover, so it reads the store and ends
        // up with the old sign-in.
        auto second = newScreen();
        QCOMPARE(second->notice(), QString());
        QTRY_COMPARE(second->email(), QStringLiteral("old@example.com"));
        QCOMPARE(second->password(), kOldPassword);
        // Both screens log a prefill line, the first for the handed-over sign-in and the second
        // for what it read from the store.
        QCOMPARE(log_->withPrefix("Loaded saved email"),
                 QStringList({"Loaded saved email: me@example.com password: set",
                              "Loaded saved email: old@example.com password: set"}));
    }

    void signInOutcomes_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("rememberMe");
        QTest::addColumn<QString>("nextScreen");  // empty: the screen stays
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("credentials");  // "new", "old" or "none" afterwards
        // The generic text expected whenever the reply cannot be used: token not text, error not
        // text, a reply that is no object or no JSON at all.
        const QString connection = "Connection error. Please try again.";
        QTest::newRow("temporary password, remembered")
            << QByteArray(R"({"token":"tok-Secret-3","password_changed":false})") << true
            << "changePassword"
            << ""
            << "new";
        // With the box off, a successful sign-in clears the stored sign-in rather than keeping the
        // old one.
        QTest::newRow("no password_changed, forgotten")
            << QByteArray(R"({"token":"tok-Secret-3"})") << false << "dashboard"
            << ""
            << "none";
        QTest::newRow("password_changed true")
            << QByteArray(R"({"token":"tok-Secret-3","password_changed":true})") << true
            << "dashboard"
            << ""
            << "new";
        QTest::newRow("password_changed null")
            << QByteArray(R"({"token":"tok-Secret-3","password_changed":null})") << false
            << "dashboard"
            << ""
            << "none";
        // Only the JSON value false leads to the password change; the text false, null, true or a
        // missing field all lead to the dashboard.
        QTest::newRow("password_changed as the text false")
            << QByteArray(R"({"token":"tok-Secret-3","password_changed":"false"})") << false
            << "dashboard"
            << ""
            << "none";
        // Without a usable token the screen stays, no token is stored and the old sign-in is kept,
        // whatever the box says.
        QTest::newRow("token null") << QByteArray(R"({"token":null,"password_changed":false})")
                                    << true << "" << connection << "old";
        QTest::newRow("token not text")
            << QByteArray(R"({"token":42})") << false << "" << connection << "old";
        QTest::newRow("service's own message")
            << QByteArray(R"({"error":"Invalid email or password"})") << false << ""
            << "Invalid email or password"
            << "old";
        // A readable object with neither token nor error gives Login failed, as a null error does;
        // an error that is not text counts as a connection error.
        QTest::newRow("neither token nor error") << QByteArray("{}") << false << ""
                                                 << "Login failed"
                                                 << "old";
        QTest::newRow("error null") << QByteArray(R"({"error":null})") << true << ""
                                    << "Login failed"
                                    << "old";
        QTest::newRow("error not text")
            << QByteArray(R"({"error":{"code":1}})") << false << "" << connection << "old";
        QTest::newRow("reply not an object")
            << QByteArray(R"([{"token":"tok-Secret-3"}])") << false << "" << connection << "old";
        QTest::newRow("reply not JSON")
            << QByteArray("<html>502</html>") << false << "" << connection << "old";
    }
    void signInOutcomes() {
        QFETCH(QByteArray, reply);
        QFETCH(bool, rememberMe);
        QFETCH(QString, nextScreen);
        QFETCH(QString, error);
        QFETCH(QString, credentials);
        // The route answers the one POST the screen sends with the row's raw reply.
        server_->setRoute("POST", "/api/login", Route::json(reply));
        rememberOld();
        auto screen = typedScreen(rememberMe);

        // _login is called as the button would call it; waitUntilIdle then lets the request, the
        // reply and any writes run to the end.
        screen->_login();
        waitUntilIdle(*screen);

        QCOMPARE(server_->requests.size(), 1);
        // The body holds the trimmed e-mail and the password with its outer spaces gone and its
        // inner space kept.
        QCOMPARE(QJsonDocument::fromJson(server_->requests.first().body).object(),
                 QJsonObject({{"email", "me@example.com"}, {"password", kNewPassword}}));
        QCOMPARE(navigation().currentScreen(), nextScreen);
        QCOMPARE(screen->error(), error);
        QCOMPARE(screen->errorVisible(), !error.isEmpty());
        // The button is usable again after every outcome, success or failure.
        QVERIFY(screen->loginEnabled());
        // A token is stored exactly when the screen moved on; an empty nextScreen means failure
        // and no stored token.
        QCOMPARE(store_->entries.value("jwt_token"), nextScreen.isEmpty() ? QString() : kToken);
        // new is the typed sign-in, old the one rememberOld stored, and none an empty store.
        if (credentials == "new") {
            QCOMPARE(stored("email"), std::optional<QString>("me@example.com"));
            QCOMPARE(stored("password"), std::optional(kNewPassword));
        } else if (credentials == "old") {
            QCOMPARE(stored("email"), std::optional<QString>("old@example.com"));
            QCOMPARE(stored("password"), std::optional(kOldPassword));
        } else {
            QCOMPARE(stored("email"), std::nullopt);
            QCOMPARE(stored("password"), std::nullopt);
        }
        // Credentials saved is logged once when the new sign-in is stored and not at all when it
        // is cleared or kept.
        QCOMPARE(log_->withPrefix("Credentials saved").size(), credentials == "new" ? 1 : 0);
    }

    void tokenFirstThenCredentialsThenTheNextScreen_data() {
        QTest::addColumn<bool>("rememberMe");
        QTest::newRow("remembered") << true;
        QTest::newRow("forgotten") << false;
    }
    void tokenFirstThenCredentialsThenTheNextScreen() {
        QFETCH(bool, rememberMe);
        WatchedSecureStore* store = store_;
        server_->setRoute("POST", "/api/login", Route::json(R"({"token":"tok-Secret-3"})"));
        rememberOld();
        // The e-mail file as rememberOld left it, the base the two captures are compared with.
        const QByteArray before = emailFileNow();
        QByteArray atTokenWrite, atScreenChange;
        // Only the last store write's capture survives, and it must equal before, so the token is
        // written while the old e-mail file is still in place.
        store->beforeWrite = [&] { atTokenWrite = emailFileNow(); };
        // The screen change captures the file as well; by then it must already show the new
        // sign-in, or be gone when the box is off.
        auto connection = connect(&navigation(), &Navigation::currentScreenChanged, this,
                                  [&] { atScreenChange = emailFileNow(); });
        auto screen = typedScreen(rememberMe);

        screen->_login();
        waitUntilIdle(*screen);
        // Disconnected before the checks so no later screen change can run the lambda, whose
        // references point into this function's locals.
        disconnect(connection);

        QCOMPARE(atTokenWrite, before);
        QVERIFY(atScreenChange != before);
        QCOMPARE(atScreenChange, emailFileNow());
        // With the box off the file is removed, not rewritten, so absent marks exactly the
        // forgotten case.
        QCOMPARE(atScreenChange == "absent", !rememberMe);
    }

    void failedTokenStoreStopsTheSignIn() {
        server_->setRoute("POST", "/api/login", Route::json(R"({"token":"tok-Secret-3"})"));
        rememberOld();
        auto screen = typedScreen(false);
        // Set only after the setup writes, so just the sign-in's own writes meet the failure.
        store_->failWith = "Secure store error: locked";

        screen->_login();
        waitUntilIdle(*screen);

        // The store, not the network, is what the user has to see to.
        QCOMPARE(screen->error(),
                 QStringLiteral("Could not save your session in the system's secure store. "
                                "Please unlock your keyring and try again."));
        // The store's own text goes to the log under its prefix, while the screen shows the fixed
        // message above.
        QCOMPARE(log_->withPrefix("Token save error"),
                 QStringList{"Token save error: Secure store error: locked"});
        // The screen stays and the old e-mail is kept: a failed token save stops before the
        // credentials are touched.
        QCOMPARE(navigation().currentScreen(), QString());
        QCOMPARE(stored("email"), std::optional<QString>("old@example.com"));
    }

    void transportFailures_data() {
        QTest::addColumn<QString>("failure");
        QTest::newRow("connection refused") << "refused";
        QTest::newRow("connection closed early") << "closed";
        QTest::newRow("no reply in time") << "timeout";
    }
    void transportFailures() {
        QFETCH(QString, failure);
        // One route serves all three rows; each row breaks the exchange in its own way.
        Route route = Route::json(R"({"token":"tok-Secret-3"})");
        route.closeEarly = failure == "closed";
        // A delay of twice the request timeout lets the client give up before the reply is sent.
        if (failure == "timeout") route.delay = timings().requestTimeout * 2;
        server_->setRoute("POST", "/api/login", route);
        // For the refused row the client is pointed at port 1 on the loopback address instead of
        // the test server.
        if (failure == "refused") useServiceAt("http://127.0.0.1:1");
        auto screen = typedScreen(true);

        screen->_login();
        waitUntilIdle(*screen);

        QCOMPARE(screen->error(), QStringLiteral("Connection error. Please try again."));
        // rememberOld is not called here, so an empty store shows that nothing at all was written.
        QVERIFY(store_->entries.isEmpty());
        QCOMPARE(navigation().currentScreen(), QString());
    }

    // The first round ends in Login failed so the error is visible; the busy state of the second
    // press must hide it.
    void busyWhileTheRequestRuns() {
        server_->setRoute("POST", "/api/login", Route::json("{}"));
        auto screen = typedScreen(true);
        screen->_login();
        waitUntilIdle(*screen);
        QCOMPARE(screen->error(), QStringLiteral("Login failed"));

        // Nothing below returns to the event loop, so the reply cannot come in before the end.
        server_->setRoute("POST", "/api/login", Route::json(R"({"token":"tok-Secret-3"})"));
        screen->_login();
        QVERIFY(screen->isLoading());
        QVERIFY(screen->loginShowsProgress());
        QVERIFY(!screen->loginEnabled());
        QVERIFY(!screen->errorVisible());
        // The two requests counted below show that this press sent nothing.
        screen->_login();  // the button is disabled: a second press starts nothing
        // The fields stay editable; what they hold when the reply arrives is what is stored.
        screen->setEmail("later@example.com");
        waitUntilIdle(*screen);

        QCOMPARE(server_->requests.size(), 2);
        QCOMPARE(QJsonDocument::fromJson(server_->requests.last().body)["email"].toString(),
                 QStringLiteral("me@example.com"));
        QCOMPARE(stored("email"), std::optional<QString>("later@example.com"));
        QCOMPARE(navigation().currentScreen(), QStringLiteral("dashboard"));
    }

    void replyAfterTheScreenClosedIsDropped() {
        server_->setRoute("POST", "/api/login", Route::json(R"({"token":"tok-Secret-3"})"));
        auto screen = typedScreen(true);
        screen->_login();
        // The screen is destroyed while its request is still pending; the reply must then change
        // nothing.
        screen.reset();

        // Waits until the server has answered that one request.
        QTRY_COMPARE(server_->answered, 1);
        // A later exchange run to its end: by then the earlier reply has been taken in too.
        awaitTask(api().login("later@example.com", "pw"));
        // The empty store also shows that the direct api().login call stores no token by itself.
        QVERIFY(store_->entries.isEmpty());
        QCOMPARE(stored("email"), std::nullopt);
        QCOMPARE(navigation().currentScreen(), QString());
    }

    void signUpOpensTheBrowser_data() {
        QTest::addColumn<bool>("browserStarts");
        QTest::newRow("browser started") << true;
        QTest::newRow("browser failed") << false;
    }
    void signUpOpensTheBrowser() {
        QFETCH(bool, browserStarts);
        // The launcher's answer decides whether opening the browser succeeds; in both rows the
        // screen shows no error and stays put.
        launcher_->answer = browserStarts;
        auto screen = newScreen();
        screen->_launchSignup();
        // Exactly one address is opened, the service's base URL with /signup appended.
        QTRY_COMPARE(launcher_->opened, QList<QUrl>{QUrl(server_->baseUrl() + "/signup")});
        QVERIFY(!screen->errorVisible());
        QVERIFY(!screen->isLoading());
        QCOMPARE(navigation().currentScreen(), QString());
        // Sign-up only opens the browser and sends no request to the service.
        QVERIFY(server_->requests.isEmpty());
    }
};

QTEST_GUILESS_MAIN(LoginScreenTest)
#include "tst_login_screen.moc"
