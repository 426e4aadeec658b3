// The sign-in and change-password views as drawn from the real QML: what they show, top to
// bottom, and what typing and pressing on them does.
#include "app/navigation.h"
#include "app/norvane_app.h"
#include "platform/platform.h"
#include "services/api_service.h"
#include "services/kill_switch.h"
#include "support/await_task.h"
#include "support/fakes/fake_data_protection.h"
#include "support/fakes/fake_tunnel_component.h"
#include "support/fakes/fake_url_launcher.h"
#include "support/fakes/fake_window_control.h"
#include "support/fakes/fixed_clock.h"
#include "support/scratch_home.h"
#include "support/test_environment.h"
#include "support/test_http_server.h"
#include "support/view_fixture.h"

#include <QtQuickTest/quicktest.h>
#include <QAccessible>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <QCoroSignal>

#include <memory>

using namespace norvane;
using namespace norvane::test;

namespace {
// property() hands enum-typed QML properties back as plain ints, so each check compares toInt()
// against these values.
constexpr int kEchoNormal = 0;    // TextInput.Normal
constexpr int kEchoPassword = 2;  // TextInput.Password
constexpr int kImageReady = 1;    // Image.Ready

// A secure store whose writes wait until the test releases them (and then fail when `failWith`
// is set), so a sign-in stays busy exactly as long as the test needs.
class HeldSecureStore : public QObject, public MemorySecureStore {
    Q_OBJECT
public:
    // Counts the write before waiting, so a test can poll `held` to learn that a write has begun.
    // The stored write itself runs only after `released` is emitted.
    QCoro::Task<> write(QString key, QString value) override {
        ++held;
        co_await qCoro(this, &HeldSecureStore::released);
        co_await MemorySecureStore::write(key, value);
    }
    // Number of writes that have begun waiting; it is only ever incremented.
    int held = 0;
signals:
    void released();
};

// Gives an empty string when the item has no accessible interface, so a comparison against an
// expected name fails instead of dereferencing null.
QString accessibleName(QQuickItem* item) {
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(item);
    return accessible ? accessible->text(QAccessible::Name) : QString();
}

// A shown text anywhere below `root` (tool tips live in the window's overlay).
QQuickItem* findShownText(QQuickItem* root, const QString& text) {
    // Depth-first search that returns the first visible match, checking the item itself before its
    // children.
    if (root->isVisible() && root->property("text").toString() == text) return root;
    for (QQuickItem* child : root->childItems()) {
        if (QQuickItem* found = findShownText(child, text)) return found;
    }
    return nullptr;
}
}  // namespace

// The helpers called without qualification (open, item, text, click, shown, topOf, window, client,
// server, fakes, log) come from ViewFixture. Each test slot starts from the world built in init()
// and ends in cleanup().
class SignInViewsTest : public QObject, private ViewFixture {
    Q_OBJECT

private:
    // The login screen is always opened first. Any other screen is reached by replacing it through
    // the app's own navigation, so the views are built the way the app builds them. The
    // active-window wait makes later key clicks reach the view.
    void start(const QString& screen = QStringLiteral("login")) {
        open(QStringLiteral("login"));
        if (screen != "login") client().navigation.replace(screen);
        QTRY_VERIFY(QTest::qWaitForWindowActive(window()));
    }
    // Keys go to the window, so they land in whatever item holds active focus. Clicking first and
    // waiting for focus ensures that item is `input`. The wait fails the test if focus never
    // arrives.
    void type(QQuickItem* input, const QByteArray& text) {
        click(input);
        QTRY_VERIFY(input->hasActiveFocus());
        for (char c : text) QTest::keyClick(window(), c);
    }
    // Waits until every pending layout pass has run, so positions are final.
    void settle() { QVERIFY(QQuickTest::qWaitForPolish(window())); }
    // Tops come back in the order of `names`, so two calls with the same list can be compared
    // element by element.
    QList<qreal> topsOf(const QList<const char*>& names) {
        QList<qreal> tops;
        for (const char* name : names) tops.append(topOf(item(name)));
        return tops;
    }
    // Requires strictly increasing tops for neighbouring pairs. For {"a", "b", "c"} it checks a
    // above b and b above c. A failure message names the lower item of the failing pair.
    void verifyTopToBottom(const QList<const char*>& names) {
        for (qsizetype i = 1; i < names.size(); ++i) {
            QVERIFY2(topOf(item(names[i - 1])) < topOf(item(names[i])), names[i]);
        }
    }

private slots:
    // Every test gets a freshly built world. busyButtonThenTheErrorInPlace calls makeWorld a
    // second time to swap in its own secure store.
    void init() {
        // No reply here is meant to be late: with the short request limit a loaded machine would
        // turn slow replies into time-outs.
        Timings values = shortTimings();
        // A default-constructed Timings supplies the normal request limit, while the other short
        // timings stay in place.
        values.requestTimeout = Timings{}.requestTimeout;
        setTimings(values);
        makeWorld();
    }
    // The window is closed before the log is scanned, so lines written while the views are torn
    // down are checked too. Every password and token the tests plant contains "Secret", so this
    // catches any of them reaching the log.
    void cleanup() {
        closeWindow();
        for (const QString& line : log().lines) {
            QVERIFY2(!line.contains("Secret"), qPrintable("secret in the log: " + line));
        }
        dropWorld();
    }

    void signInScreenShowsItsParts() {
        start();
        // The screen's background is itself an item exposed as a property. Its color is read from
        // that item.
        QCOMPARE(
            item("loginScreen")->property("background").value<QQuickItem*>()->property("color"),
            QVariant(QColor("#0A0E1A")));
        verifyTopToBottom({"loginIcon", "loginTitle", "loginTagline", "emailField", "passwordField",
                           "rememberMeBox", "loginButton", "signUpLink"});
        QCOMPARE(item("loginIcon")->property("status").toInt(), kImageReady);
        QCOMPARE(text("loginTitle"), QStringLiteral("Norvane VPN"));
        QVERIFY(item("loginTitle")->property("font").value<QFont>().bold());
        QCOMPARE(text("loginTagline"), QStringLiteral("Secure. Private. Yours."));
        QCOMPARE(text("emailFieldLabel"), QStringLiteral("Email"));
        QCOMPARE(item("emailFieldIcon")->property("status").toInt(), kImageReady);
        QVERIFY(
            item("emailFieldIcon")->property("source").toString().endsWith("icon_envelope.svg"));
        QCOMPARE(item("emailFieldInput")->property("echoMode").toInt(), kEchoNormal);
        QVERIFY(!item("emailFieldToggle")->isVisible());
        QCOMPARE(text("passwordFieldLabel"), QStringLiteral("Password"));
        QVERIFY(
            item("passwordFieldIcon")->property("source").toString().endsWith("icon_padlock.svg"));
        QCOMPARE(item("passwordFieldInput")->property("echoMode").toInt(), kEchoPassword);
        QCOMPARE(item("passwordFieldInput")->property("passwordCharacter").toString(),
                 QStringLiteral("•"));
        QCOMPARE(text("rememberMeLabel"), QStringLiteral("Remember me"));
        QCOMPARE(item("rememberMeBox")->property("checked").toBool(), false);
        QVERIFY(!item("loginError")->isVisible());
        QCOMPARE(text("loginButtonLabel"), QStringLiteral("Login"));
        QVERIFY(item("loginButtonLabel")->isVisible());
        QVERIFY(item("loginButtonLabel")->property("font").value<QFont>().bold());
        QVERIFY(!shown("loginButtonProgress"));
        // The button is checked to span the same width as the text fields above it.
        QCOMPARE(item("loginButton")->width(), item("emailField")->width());
        QCOMPARE(text("signUpPrompt"), QStringLiteral("Don't have an account? "));
        QCOMPARE(text("signUpLink"), QStringLiteral("Sign up"));
        QCOMPARE(item("signUpLink")->property("color").value<QColor>(), QColor("#00D4FF"));
        QVERIFY(item("signUpLink")->property("font").value<QFont>().bold());
    }

    // The only difference between the rows is `password_changed`. Set to false, it sends the user
    // to the password change. Absent, it goes straight to the dashboard.
    void typingAndPressingLoginMovesOn_data() {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QString>("item");
        QTest::newRow("temporary password")
            << QByteArray(R"({"token":"tok-Secret-2","password_changed":false})")
            << "changePassword"
            << "changePasswordScreen";
        QTest::newRow("permanent password")
            << QByteArray(R"({"token":"tok-Secret-2"})") << "dashboard"
            << "dashboardScreen";
    }
    // The local `item` from QFETCH shadows the fixture's item(), hence `this->item` below. The
    // email is typed with a space on each side to check trimming.
    void typingAndPressingLoginMovesOn() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, screen);
        QFETCH(QString, item);
        server().setRoute("POST", "/api/login", Route::json(reply));
        start();
        type(this->item("emailFieldInput"), " me@example.com ");
        type(this->item("passwordFieldInput"), "pw-Secret-1");
        // The field holds the password exactly as typed; echo mode only changes how it is drawn.
        QCOMPARE(text("passwordFieldInput"), QStringLiteral("pw-Secret-1"));
        // Remember me is turned on here, which is why the password is expected to be stored as a
        // credential at the end.
        click(this->item("rememberMeBox"));
        QVERIFY(this->item("rememberMeBox")->property("checked").toBool());
        click(this->item("rememberMeLabel"));  // the text is not a target
        QVERIFY(this->item("rememberMeBox")->property("checked").toBool());

        click(this->item("loginButton"));

        // Three waits in order: the navigation has moved, the new screen's item exists, and the
        // sign-in screen has been removed from the window.
        QTRY_COMPARE(client().navigation.currentScreen(), screen);
        QTRY_VERIFY(this->item(item));
        QTRY_VERIFY(!findQuickItem(window()->contentItem(), "loginScreen"));
        QCOMPARE(QJsonDocument::fromJson(server().requests.first().body).object(),
                 QJsonObject({{"email", "me@example.com"}, {"password", "pw-Secret-1"}}));
        // The token from the reply ends up in the fake secure store under "jwt_token".
        QCOMPARE(fakes().store->entries.value("jwt_token"), QStringLiteral("tok-Secret-2"));
        QCOMPARE(awaitTask(client().api.getCredential("password")),
                 std::optional<QString>("pw-Secret-1"));
    }

    // The held store makes the token write, and so the whole sign-in, stay busy until the test
    // emits `released`.
    void busyButtonThenTheErrorInPlace() {
        HeldSecureStore* store = nullptr;
        makeWorld([&store](Platform& platform) {
            auto held = std::make_unique<HeldSecureStore>();
            store = held.get();
            platform.secureStore = std::move(held);
        });
        server().setRoute("POST", "/api/login", Route::json(R"({"token":"tok-Secret-2"})"));
        start();
        // Layout passes must finish before the reference positions are taken, or `before` could
        // hold provisional tops.
        settle();
        const QList<const char*> form = {"emailField", "passwordField", "rememberMeBox",
                                         "loginButton", "signUpLink"};
        const QList<qreal> before = topsOf(form);
        // Busy state is checked right after the click with no waiting: progress shown, label
        // hidden, button disabled.
        click(item("loginButton"));
        QVERIFY(shown("loginButtonProgress"));
        QVERIFY(!item("loginButtonLabel")->isVisible());
        QVERIFY(!item("loginButton")->isEnabled());
        // The reply is in and the token waits for the store: still busy, the fields and the
        // box stay usable.
        QTRY_COMPARE(store->held, 1);
        // The button stays disabled while the store holds the write, so a second press cannot
        // start another sign-in.
        QVERIFY(!item("loginButton")->isEnabled());
        type(item("emailFieldInput"), "x");
        QCOMPARE(text("emailFieldInput"), QStringLiteral("x"));
        click(item("rememberMeBox"));
        QVERIFY(item("rememberMeBox")->property("checked").toBool());

        // failWith is set before the release, so the held write fails once it resumes.
        store->failWith = QStringLiteral("Secure store error: locked");
        emit store->released();

        QTRY_VERIFY(item("loginError")->isVisible());
        QCOMPARE(text("loginError"),
                 QStringLiteral("Could not save your session in the system's secure store. "
                                "Please unlock your keyring and try again."));
        // The message is also exposed to assistive technology under the same text it shows.
        QCOMPARE(item("loginError")->property("color").value<QColor>(), QColor(Qt::red));
        QCOMPARE(accessibleName(item("loginError")), text("loginError"));
        // Showing the error may trigger a layout pass; settling first makes the position
        // comparison fair.
        settle();
        // The message takes the room kept for it: nothing else on the form moves.
        QCOMPARE(topsOf(form), before);
        // The error must sit in the gap between the remember-me box and the button, without
        // overlapping the button.
        QVERIFY(topOf(item("rememberMeBox")) < topOf(item("loginError")));
        QVERIFY(topOf(item("loginError")) + item("loginError")->height() <=
                topOf(item("loginButton")));
        // A failed save ends the busy state and leaves the user on the sign-in screen, able to
        // retry.
        QVERIFY(item("loginButton")->isEnabled());
        QVERIFY(item("loginButtonLabel")->isVisible());
        QVERIFY(!shown("loginButtonProgress"));
        QCOMPARE(client().navigation.currentScreen(), QStringLiteral("login"));
    }

    // Enter is tried both from a text field and from the checkbox, and as both the main Return key
    // and keypad Enter.
    void enterSubmitsTheForm_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QByteArray>("focus");  // where the focus is when Enter is pressed
        QTest::addColumn<int>("key");
        QTest::newRow("sign-in, Return in the password field")
            << "login" << QByteArray("passwordFieldInput") << int(Qt::Key_Return);
        QTest::newRow("sign-in, keypad Enter on the box")
            << "login" << QByteArray("rememberMeBox") << int(Qt::Key_Enter);
        QTest::newRow("change of password, Return in the confirmation")
            << "changePassword" << QByteArray("confirmPasswordFieldInput") << int(Qt::Key_Return);
        QTest::newRow("change of password, Return in the new password")
            << "changePassword" << QByteArray("newPasswordFieldInput") << int(Qt::Key_Return);
    }
    // Both routes are set so that either screen can submit. "abcdefgh" typed twice is a matching
    // pair on the change-password screen.
    void enterSubmitsTheForm() {
        QFETCH(QString, screen);
        QFETCH(QByteArray, focus);
        QFETCH(int, key);
        server().setRoute("POST", "/api/login", Route::json(R"({"token":"tok-Secret-2"})"));
        server().setRoute("POST", "/api/change-password", Route::json(R"({"success":true})"));
        start(screen);
        if (screen == "login") {
            type(item("emailFieldInput"), "me@example.com");
            type(item("passwordFieldInput"), "pw-Secret-1");
        } else {
            // The change-password view is built after the navigation replace, so its field may not
            // exist yet.
            QTRY_VERIFY(findQuickItem(window()->contentItem(), "newPasswordFieldInput"));
            type(item("newPasswordFieldInput"), "abcdefgh");
            type(item("confirmPasswordFieldInput"), "abcdefgh");
        }
        // Focus is forced onto the row's item, because typing left it in the last field typed
        // into.
        item(focus.constData())->forceActiveFocus();
        QTRY_VERIFY(item(focus.constData())->hasActiveFocus());

        QTest::keyClick(window(), Qt::Key(key));

        // Both forms lead to the dashboard. For sign-in this is because the reply carries no
        // password_changed.
        QTRY_COMPARE(client().navigation.currentScreen(), QStringLiteral("dashboard"));
        const QByteArray target =
            screen == "login" ? QByteArray("/api/login") : QByteArray("/api/change-password");
        // Exactly one request to the form's endpoint shows that one Enter submits once.
        QCOMPARE(std::count_if(server().requests.cbegin(), server().requests.cend(),
                               [&](const RecordedRequest& r) { return r.target == target; }),
                 1);
    }

    void tabFollowsTheLayoutAndEveryStopIsNamed_data() {
        QTest::addColumn<QString>("screen");
        // Each stop is "objectName=accessible name". For example, "loginButton=Login" expects
        // focus on loginButton with the name Login.
        QTest::addColumn<QStringList>("stops");  // objectName=accessible name, top to bottom
        QTest::newRow("sign-in") << "login" << QStringList{"emailFieldInput=Email",
                                                           "passwordFieldInput=Password",
                                                           "passwordFieldToggle=Show password",
                                                           "rememberMeBox=Remember me",
                                                           "loginButton=Login",
                                                           "signUpLink=Sign up"};
        QTest::newRow("change of password")
            << "changePassword"
            << QStringList{
                   "newPasswordFieldInput=New Password", "newPasswordFieldToggle=Show password",
                   "confirmPasswordFieldInput=Confirm New Password",
                   "confirmPasswordFieldToggle=Show password", "setPasswordButton=Set Password"};
    }
    // section('=', 0, 0) yields the part before the first '=', and section('=', 1) everything
    // after it. "signUpLink=Sign up" gives "signUpLink" and "Sign up".
    void tabFollowsTheLayoutAndEveryStopIsNamed() {
        QFETCH(QString, screen);
        QFETCH(QStringList, stops);
        start(screen);
        // The form opens with its first field ready for typing.
        const QString first = stops.first().section('=', 0, 0);
        QTRY_COMPARE(focusedName(), first);
        for (qsizetype i = 0; i < stops.size(); ++i) {
            // No Tab before the first stop: the form has already focused its first field on its
            // own.
            if (i > 0) QTest::keyClick(window(), Qt::Key_Tab);
            const QString name = stops[i].section('=', 0, 0);
            QCOMPARE(focusedName(), name);
            QCOMPARE(accessibleName(window()->activeFocusItem()), stops[i].section('=', 1));
        }
        // Backtab from the last stop must return to the one before it. On the sign-in form that is
        // from signUpLink back to loginButton.
        QTest::keyClick(window(), Qt::Key_Backtab);
        QCOMPARE(focusedName(), stops[stops.size() - 2].section('=', 0, 0));
    }

    void showHideButtonFlipsThePasswordField() {
        start();
        QQuickItem* input = item("passwordFieldInput");
        QQuickItem* toggle = item("passwordFieldToggle");
        // icon.source is a grouped property that QObject::property cannot reach by a dotted name,
        // so it is read through QQmlProperty.
        auto iconSource = [&] {
            return QQmlProperty::read(toggle, "icon.source").toUrl().toString();
        };
        QVERIFY(iconSource().endsWith("icon_eye_crossed.svg"));
        // The field takes focus first so the test can check later that pressing the toggle does
        // not take it away.
        click(input);
        QTRY_VERIFY(input->hasActiveFocus());
        // An icon-only button: it says what it does when the pointer rests on it.
        QTest::mouseMove(window(), centreOf(toggle));
        QTRY_VERIFY(findShownText(window()->contentItem(), "Show password"));
        // One click switches the field to plain text, the icon to the open eye, and the accessible
        // name to "Hide password" together.
        click(toggle);
        QCOMPARE(input->property("echoMode").toInt(), kEchoNormal);
        QVERIFY(iconSource().endsWith("icon_eye.svg"));
        QCOMPARE(accessibleName(toggle), QStringLiteral("Hide password"));
        QTRY_VERIFY(findShownText(window()->contentItem(), "Hide password"));
        QVERIFY(input->hasActiveFocus());  // the click left the focus in the field
        click(toggle);
        QCOMPARE(input->property("echoMode").toInt(), kEchoPassword);
        QVERIFY(iconSource().endsWith("icon_eye_crossed.svg"));
        QCOMPARE(accessibleName(toggle), QStringLiteral("Show password"));
    }

    // Values saved through the API before start() are what the form reads when it is built. A
    // remembered password also means the box starts checked.
    void storedValuesPrefillTheForm() {
        awaitTask(client().api.saveCredential("email", "me@example.com"));
        awaitTask(client().api.saveCredential("password", "pw-Secret-1"));
        start();
        // Only the first check waits; once the email is in, the password and box are expected to
        // be filled as well.
        QTRY_COMPARE(text("emailFieldInput"), QStringLiteral("me@example.com"));
        QCOMPARE(text("passwordFieldInput"), QStringLiteral("pw-Secret-1"));
        QCOMPARE(item("passwordFieldInput")->property("echoMode").toInt(), kEchoPassword);
        QVERIFY(item("rememberMeBox")->property("checked").toBool());
        click(item("rememberMeBox"));
        QVERIFY(!item("rememberMeBox")->property("checked").toBool());
    }

    // Remember me is on while signing in with the temporary password. The second half checks what
    // the remembered sign-in holds after the change.
    void rememberedTemporaryPasswordMakesWayForTheNewOne() {
        server().setRoute("POST", "/api/login",
                          Route::json(R"({"token":"tok-Secret-2","password_changed":false})"));
        server().setRoute("POST", "/api/change-password", Route::json(R"({"success":true})"));
        start();
        type(item("emailFieldInput"), "me@example.com");
        type(item("passwordFieldInput"), "temp-Secret-1");
        click(item("rememberMeBox"));
        click(item("loginButton"));
        QTRY_COMPARE(client().navigation.currentScreen(), QStringLiteral("changePassword"));
        QTRY_VERIFY(findQuickItem(window()->contentItem(), "newPasswordFieldInput"));
        type(item("newPasswordFieldInput"), "perm-Secret-22");
        type(item("confirmPasswordFieldInput"), "perm-Secret-22");
        click(item("setPasswordButton"));
        QTRY_COMPARE(client().navigation.currentScreen(), QStringLiteral("dashboard"));
        // The dashboard's first loads end before the client is closed.
        QTRY_VERIFY(item("dashboardScreen"));
        // The dashboard's state object is reached through its screenState property. isLoading
        // turning false marks the end of its first loads.
        auto* dashboard = item("dashboardScreen")->property("screenState").value<QObject*>();
        QVERIFY(dashboard);
        QTRY_VERIFY(!dashboard->property("isLoading").toBool());

        // The next sign-in is prefilled with the password that works now.
        closeWindow();
        // Dropping the token and emptying the current screen before the second start means the
        // sign-in form is built anew and prefilled from the store.
        fakes().store->entries.remove("jwt_token");
        client().navigation.setCurrentScreen({});
        start();
        // The prefilled password is the new one set on the change screen, not the temporary one
        // typed at sign-in.
        QTRY_COMPARE(text("passwordFieldInput"), QStringLiteral("perm-Secret-22"));
        QCOMPARE(text("emailFieldInput"), QStringLiteral("me@example.com"));
        QVERIFY(item("rememberMeBox")->property("checked").toBool());
    }

    void signUpLinkOpensTheBrowser() {
        start();
        // The fake launcher records each URL it is asked to open. The sign-up page is the
        // service's base URL plus "/signup".
        click(item("signUpLink"));
        QTRY_COMPARE(fakes().launcher->opened, QList<QUrl>{QUrl(server().baseUrl() + "/signup")});
        QCOMPARE(client().navigation.currentScreen(), QStringLiteral("login"));
        // From the keyboard: the link is a Tab stop of its own, and Enter there opens the page
        // rather than signing in.
        item("signUpLink")->forceActiveFocus();
        QTest::keyClick(window(), Qt::Key_Return);
        // A second opened URL means Enter on the link opened the page again. The still-enabled
        // button shows no sign-in started.
        QTRY_COMPARE(fakes().launcher->opened.size(), 2);
        QVERIFY(item("loginButton")->isEnabled());
    }

    void smallWindowScrollsTheColumn() {
        start();
        QQuickItem* scroller = item("loginScroll");
        // At the starting size the column fits exactly. Shrinking the window to 300 px tall makes
        // the content taller than the scroller, which must then accept dragging.
        QCOMPARE(scroller->property("contentHeight").toReal(), scroller->height());
        window()->resize(window()->width(), 300);
        QTRY_VERIFY(scroller->property("contentHeight").toReal() > scroller->height());
        QVERIFY(scroller->property("interactive").toBool());
    }

    void changePasswordScreenShowsItsParts() {
        start(QStringLiteral("changePassword"));
        // The view appears only after the navigation replace, so the test waits for it before
        // checking its parts.
        QTRY_VERIFY(findQuickItem(window()->contentItem(), "changePasswordScreen"));
        QCOMPARE(item("changePasswordScreen")
                     ->property("background")
                     .value<QQuickItem*>()
                     ->property("color"),
                 QVariant(QColor("#0A0E1A")));
        verifyTopToBottom({"changePasswordIcon", "changePasswordTitle", "changePasswordExplanation",
                           "newPasswordField", "confirmPasswordField", "setPasswordButton"});
        QCOMPARE(item("changePasswordIcon")->property("status").toInt(), kImageReady);
        QCOMPARE(text("changePasswordTitle"), QStringLiteral("Set Your Password"));
        QVERIFY(item("changePasswordTitle")->property("font").value<QFont>().bold());
        QCOMPARE(text("changePasswordExplanation"),
                 QStringLiteral("You signed in with a temporary password.\n"
                                "Please set a permanent password to continue."));
        QCOMPARE(item("changePasswordExplanation")->property("horizontalAlignment").toInt(),
                 int(Qt::AlignHCenter));
        QCOMPARE(text("newPasswordFieldLabel"), QStringLiteral("New Password"));
        QCOMPARE(text("confirmPasswordFieldLabel"), QStringLiteral("Confirm New Password"));
        // Both fields hide their text with the same bullet character.
        for (const char* name : {"newPasswordFieldInput", "confirmPasswordFieldInput"}) {
            QCOMPARE(item(name)->property("echoMode").toInt(), kEchoPassword);
            QCOMPARE(item(name)->property("passwordCharacter").toString(), QStringLiteral("•"));
        }
        QVERIFY(!item("changePasswordError")->isVisible());
        QCOMPARE(text("setPasswordButtonLabel"), QStringLiteral("Set Password"));
        QVERIFY(!shown("setPasswordButtonProgress"));
    }

    void settingThePasswordOnTheScreen() {
        server().setRoute("POST", "/api/change-password", Route::json(R"({"success":true})"));
        start(QStringLiteral("changePassword"));
        QTRY_VERIFY(findQuickItem(window()->contentItem(), "changePasswordScreen"));
        type(item("newPasswordFieldInput"), "abcdefgh");
        // The confirmation is one character short, so the pair does not match.
        type(item("confirmPasswordFieldInput"), "abcdefg");
        click(item("setPasswordButton"));
        QTRY_VERIFY(item("changePasswordError")->isVisible());
        QCOMPARE(text("changePasswordError"), QStringLiteral("Passwords do not match."));
        QCOMPARE(item("changePasswordError")->property("horizontalAlignment").toInt(),
                 int(Qt::AlignHCenter));
        // The mismatch is caught on the screen: not a single request reaches the server.
        QVERIFY(server().requests.isEmpty());

        // Each show/hide button changes its own field only.
        click(item("newPasswordFieldToggle"));
        QCOMPARE(item("newPasswordFieldInput")->property("echoMode").toInt(), kEchoNormal);
        QCOMPARE(item("confirmPasswordFieldInput")->property("echoMode").toInt(), kEchoPassword);

        // The added "h" makes the confirmation "abcdefgh", matching the new password.
        type(item("confirmPasswordFieldInput"), "h");
        click(item("setPasswordButton"));
        QTRY_COMPARE(client().navigation.currentScreen(), QStringLiteral("dashboard"));
        QTRY_VERIFY(findQuickItem(window()->contentItem(), "dashboardScreen"));
        // The request carries only the new password, with no copy of the confirmation.
        QCOMPARE(QJsonDocument::fromJson(server().requests.first().body).object(),
                 QJsonObject({{"new_password", "abcdefgh"}}));
    }
};

// QTEST_MAIN creates the application object the Qt Quick views need, then runs the slots in order
// with init and cleanup around each one.
QTEST_MAIN(SignInViewsTest)
#include "tst_sign_in_views.moc"
