// The change-password screen's state: the local checks in their order, what is sent, the
// service's replies, failures, the busy state and the remembered password.
#include "app/navigation.h"
#include "platform/platform.h"
#include "screens/change_password_screen.h"
#include "screens/login_screen.h"
#include "services/api_service.h"
#include "support/await_task.h"
#include "support/fakes/fake_data_protection.h"
#include "support/scratch_home.h"
#include "support/test_environment.h"
#include "support/test_http_server.h"
#include "support/unit_account.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using namespace norvane;
using namespace norvane::test;

namespace {
// Uses QTRY_VERIFY, which keeps running the event loop until the screen stops loading or the
// timeout runs out. The service's reply is only taken in while events run, so every wait for a
// result goes through here.
void waitUntilIdle(ChangePasswordScreen& screen) { QTRY_VERIFY(!screen.isLoading()); }
}  // namespace

// Qt Test calls init before each test function and each data row, and cleanup after it. Every row
// therefore gets a fresh home, account world, token and log capture.
class ChangePasswordScreenTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ScratchHome> home_;  // the credential store's files
    // Owns the test server and the client. server_ points into it, so server_ is valid only while
    // world_ lives.
    std::unique_ptr<AccountWorld> world_;
    // Points at world_->server and is set in init. Tests change the change-password route through
    // it and read the requests it recorded.
    TestHttpServer* server_ = nullptr;
    // Collects log lines for the whole test. cleanup scans them for the token and the passwords
    // used here.
    std::unique_ptr<LogCapture> log_;

    ApiService& api() { return world_->api(); }
    Navigation& navigation() { return world_->client->navigation; }
    // Reads a stored credential by waiting on the service's task. It returns nullopt when nothing
    // is stored under that name, as the "not remembered" row expects.
    std::optional<QString> stored(const QString& name) {
        return awaitTask(api().getCredential(name));
    }
    // Builds a screen on the world's shared api, navigation and session events, then fills both
    // fields without submitting. The caller decides when _submit runs.
    std::unique_ptr<ChangePasswordScreen> typedScreen(const QString& newPassword,
                                                      const QString& confirmation) {
        auto screen = std::make_unique<ChangePasswordScreen>(api(), navigation(),
                                                             world_->client->sessionEvents);
        screen->setNewPassword(newPassword);
        screen->setConfirmPassword(confirmation);
        return screen;
    }

private slots:
    void init() {
        home_ = std::make_unique<ScratchHome>();
        world_ = std::make_unique<AccountWorld>();
        QVERIFY(world_->start());
        // Writing straight into the fake store gives every request the bearer token
        // "tok-Secret-1". Its "Secret" part is what cleanup looks for in the logs.
        world_->client.fakes.store->entries.insert("jwt_token", "tok-Secret-1");
        server_ = &world_->server;
        // Default route: each test sees success unless it installs its own reply first.
        server_->setRoute("POST", "/api/change-password", Route::json(R"({"success":true})"));
        log_ = std::make_unique<LogCapture>();
    }
    // A logged line holding "Secret" (in the token and the remembered passwords) or "abcdefg" (in
    // most typed passwords) fails the row. The resets then run in the reverse order of creation.
    void cleanup() {
        for (const QString& line : log_->lines) {
            QVERIFY2(!line.contains("Secret") && !line.contains("abcdefg"), qPrintable(line));
        }
        log_.reset();
        world_.reset();
        home_.reset();
    }

    // The rows fix the order of the local checks: empty first, then too short, then mismatch. The
    // new password is trimmed before the first two checks.
    void localChecksStopBeforeSending_data() {
        QTest::addColumn<QString>("newPassword");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("error");
        const QString empty = "Please enter a new password.";
        const QString tooShort = "Password must be at least 8 characters.";
        const QString mismatch = "Passwords do not match.";
        QTest::newRow("empty") << ""
                               << "" << empty;
        // Eight spaces trim to nothing, so they count as empty rather than too short.
        QTest::newRow("only spaces") << "        "
                                     << "        " << empty;
        QTest::newRow("empty beats mismatch") << ""
                                              << "abcdefgh" << empty;
        QTest::newRow("seven characters") << "abcdefg"
                                          << "abcdefg" << tooShort;
        // "  abcdefg  " trims to seven characters. The length check runs before the comparison, so
        // the differing confirmation never matters.
        QTest::newRow("seven after trimming") << "  abcdefg  "
                                              << "abcdefg" << tooShort;
        QTest::newRow("too short beats mismatch") << "abc"
                                                  << "xyz" << tooShort;
        // Length is counted in UTF-16 units. Each emoji is a surrogate pair, so 3×2+1 = 7, which
        // is one short.
        QTest::newRow("seven UTF-16 units (three emoji and a letter)")
            << "\U0001F600\U0001F600\U0001F600a"
            << "\U0001F600\U0001F600\U0001F600a" << tooShort;
        QTest::newRow("mismatch") << "abcdefgh"
                                  << "abcdefgi" << mismatch;
        // Only the new password is checked for emptiness. An empty confirmation after a valid
        // password is reported as a mismatch.
        QTest::newRow("empty confirmation") << "abcdefgh"
                                            << "" << mismatch;
        // The comparison is case-sensitive.
        QTest::newRow("confirmation differs in case") << "abcdefgh"
                                                      << "ABCDEFGH" << mismatch;
    }
    void localChecksStopBeforeSending() {
        QFETCH(QString, newPassword);
        QFETCH(QString, confirmation);
        QFETCH(QString, error);
        auto screen = typedScreen(newPassword, confirmation);
        // _submit is called directly, in place of a button press.
        screen->_submit();
        QCOMPARE(screen->error(), error);
        QVERIFY(screen->errorVisible());
        // Nothing was started: a request would have made the screen busy right away.
        QVERIFY(!screen->isLoading());
        QVERIFY(server_->requests.isEmpty());
        // An empty current screen means the screen navigated nowhere.
        QCOMPARE(navigation().currentScreen(), QString());
        // The fields stay as they were typed.
        QCOMPARE(screen->newPassword(), newPassword);
        QCOMPARE(screen->confirmPassword(), confirmation);
    }

    // "sent" is the exact text expected in the request body, after trimming.
    void acceptedPasswordIsSentAlone_data() {
        QTest::addColumn<QString>("newPassword");
        QTest::addColumn<QString>("confirmation");
        QTest::addColumn<QString>("sent");
        QTest::newRow("exactly eight") << "abcdefgh"
                                       << "abcdefgh"
                                       << "abcdefgh";
        // Both fields trim to "abcdefgh", so they match, and the trimmed text is what goes out.
        QTest::newRow("spaces removed before comparing and sending") << "  abcdefgh "
                                                                     << "abcdefgh   "
                                                                     << "abcdefgh";
        QTest::newRow("inner spaces kept") << "abc defgh"
                                           << "abc defgh"
                                           << "abc defgh";
        // Four surrogate pairs are 4×2 = 8 units, the minimum length that is accepted.
        QTest::newRow("eight UTF-16 units (four emoji)")
            << "\U0001F600\U0001F600\U0001F600\U0001F600"
            << "\U0001F600\U0001F600\U0001F600\U0001F600"
            << "\U0001F600\U0001F600\U0001F600\U0001F600";
    }
    void acceptedPasswordIsSentAlone() {
        QFETCH(QString, newPassword);
        QFETCH(QString, confirmation);
        QFETCH(QString, sent);
        auto screen = typedScreen(newPassword, confirmation);
        screen->_submit();
        waitUntilIdle(*screen);
        QCOMPARE(server_->requests.size(), 1);
        QCOMPARE(server_->requests.first().headers.value("authorization"),
                 QByteArray("Bearer tok-Secret-1"));
        // The body is compared as a whole object, so any field beyond new_password would fail the
        // row.
        QCOMPARE(QJsonDocument::fromJson(server_->requests.first().body).object(),
                 QJsonObject({{"new_password", sent}}));
        // A successful change replaces nothing in the fields; it moves to the "dashboard" screen.
        QCOMPARE(navigation().currentScreen(), QStringLiteral("dashboard"));
        QVERIFY(!screen->errorVisible());
    }

    // The rows fix how a reply is read. Only the JSON boolean true counts as success: the text
    // "true" and the number 1 fail. A missing or null error falls back to the fixed failure text.
    // An error that is not text, a reply that is not an object, or a connection dropped before
    // replying all give the connection message.
    void refusedOrFailedChangeStays_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("closeEarly");
        QTest::addColumn<QString>("error");
        const QString connection = "Connection error. Please try again.";
        QTest::newRow("service's own message")
            << QByteArray(R"({"success":false,"error":"Password too common"})") << false
            << "Password too common";
        QTest::newRow("no success and no error")
            << QByteArray("{}") << false << "Failed to change password.";
        QTest::newRow("error null") << QByteArray(R"({"success":false,"error":null})") << false
                                    << "Failed to change password.";
        QTest::newRow("success as the text true")
            << QByteArray(R"({"success":"true"})") << false << "Failed to change password.";
        QTest::newRow("success as 1")
            << QByteArray(R"({"success":1})") << false << "Failed to change password.";
        QTest::newRow("error not text")
            << QByteArray(R"({"success":false,"error":["weak"]})") << false << connection;
        QTest::newRow("reply not an object") << QByteArray("[true]") << false << connection;
        // closeEarly makes the server close the connection without sending the body.
        QTest::newRow("connection closed early") << QByteArray() << true << connection;
    }
    void refusedOrFailedChangeStays() {
        QFETCH(QByteArray, reply);
        QFETCH(bool, closeEarly);
        QFETCH(QString, error);
        Route route = Route::json(reply);
        route.closeEarly = closeEarly;
        server_->setRoute("POST", "/api/change-password", route);
        auto screen = typedScreen("abcdefgh", "abcdefgh");
        screen->_submit();
        waitUntilIdle(*screen);
        QCOMPARE(screen->error(), error);
        // After any failure the button is enabled again and the typed password is kept, so the
        // user can retry as is.
        QVERIFY(screen->submitEnabled());
        QCOMPARE(navigation().currentScreen(), QString());
        QCOMPARE(screen->newPassword(), QStringLiteral("abcdefgh"));
    }

    // A token the service no longer takes ends the session here as on the dashboard: the token
    // and the cached configurations go and the sign-in screen says why.
    void rejectedSessionEnds() {
        // A configuration is cached first so that the test can see the session end remove it.
        MemorySecureStore* store = world_->client.fakes.store;
        awaitTask(api().saveConfig(7, "CFG kept", "ca"));
        server_->setRoute(
            "POST", "/api/change-password",
            Route::json(R"({"success":false,"error":"Not signed in or session expired"})", 401));
        // The spy counts navigation replace requests. The test waits for exactly one, and it must
        // name "login".
        QSignalSpy screens(&navigation(), &Navigation::replaceRequested);
        auto screen = typedScreen("abcdefgh", "abcdefgh");
        screen->_submit();
        QTRY_COMPARE(screens.size(), 1);
        QCOMPARE(screens.first().first().toString(), QStringLiteral("login"));
        // The screen shows no error of its own for a rejected token; the sign-in screen carries
        // the explanation.
        QCOMPARE(screen->error(), QString());
        QVERIFY(!store->entries.contains("jwt_token"));
        QCOMPARE(awaitTask(api().getConfig(7, "ca")), std::nullopt);
        // A sign-in screen built after the change-password screen shows the session-ended notice.
        // The notice is therefore kept outside the screen that hit the 401.
        const LoginScreen signIn(api(), navigation(), *world_->client.fakes.launcher);
        QCOMPARE(signIn.notice(), LoginScreen::sessionEndedNotice());
    }

    void busyWhileTheRequestRuns() {
        // The first submit fails locally with a mismatch. The second submit then shows that
        // starting a request hides that error.
        auto screen = typedScreen("abcdefgh", "abcdefg");
        screen->_submit();
        QCOMPARE(screen->error(), QStringLiteral("Passwords do not match."));

        // Nothing below returns to the event loop before the wait: the reply cannot come in.
        screen->setConfirmPassword("abcdefgh");
        screen->_submit();
        QVERIFY(screen->isLoading());
        QVERIFY(screen->submitShowsProgress());
        QVERIFY(!screen->submitEnabled());
        QVERIFY(!screen->errorVisible());
        // While loading, the submit is ignored. The request count of 1 below confirms that nothing
        // else went out.
        screen->_submit();  // disabled: nothing more is sent
        waitUntilIdle(*screen);
        QCOMPARE(server_->requests.size(), 1);
        QCOMPARE(navigation().currentScreen(), QStringLiteral("dashboard"));
    }

    void replyAfterTheScreenClosedIsDropped() {
        auto screen = typedScreen("abcdefgh", "abcdefgh");
        screen->_submit();
        // The screen is destroyed while its request is still in flight.
        screen.reset();
        // This waits until the server has answered, so a reply is on its way to a screen that no
        // longer exists.
        QTRY_COMPARE(server_->answered, 1);
        // A later exchange run to its end: by then the earlier reply has been taken in too.
        awaitTask(api().changePassword("later-password"));
        QCOMPARE(navigation().currentScreen(), QString());
    }

    // The rows fix the rule for the remembered password. It is replaced only when the change
    // succeeds, even if the screen has closed. It stays as it was when the change is refused, and
    // it is never created when nothing was remembered.
    void rememberedPasswordFollowsTheChange_data() {
        QTest::addColumn<bool>("remembered");  // the sign-in remembered the temporary password
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("screenClosed");                // before the reply came in
        QTest::addColumn<std::optional<QString>>("password");  // stored afterwards
        using Text = std::optional<QString>;
        QTest::newRow("remembered, changed")
            << true << QByteArray(R"({"success":true})") << false << Text("perm-Secret-2");
        QTest::newRow("remembered, changed after the screen closed")
            << true << QByteArray(R"({"success":true})") << true << Text("perm-Secret-2");
        QTest::newRow("remembered, change refused")
            << true << QByteArray(R"({"success":false})") << false << Text("temp-Secret-1");
        QTest::newRow("not remembered")
            << false << QByteArray(R"({"success":true})") << false << Text();
    }
    void rememberedPasswordFollowsTheChange() {
        QFETCH(bool, remembered);
        QFETCH(QByteArray, reply);
        QFETCH(bool, screenClosed);
        QFETCH(std::optional<QString>, password);
        server_->setRoute("POST", "/api/change-password", Route::json(reply));
        // This stands for a sign-in that remembered the email and the temporary password.
        if (remembered) {
            awaitTask(api().saveCredential("email", "me@example.com"));
            awaitTask(api().saveCredential("password", "temp-Secret-1"));
        }
        auto screen = typedScreen("perm-Secret-2", "perm-Secret-2");
        screen->_submit();
        // With no screen left to wait on, the stored password itself is polled until it matches.
        // The update has to happen without the screen.
        if (screenClosed) {
            screen.reset();
            QTRY_COMPARE(stored("password"), password);
        } else {
            waitUntilIdle(*screen);
            QCOMPARE(stored("password"), password);
        }
        // The remembered email is never touched by the change, whatever the reply.
        QCOMPARE(stored("email"),
                 remembered ? std::optional<QString>("me@example.com") : std::nullopt);
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(ChangePasswordScreenTest)
#include "tst_change_password_screen.moc"
