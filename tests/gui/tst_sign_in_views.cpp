// The sign-in and change-password views as drawn from the real QML: what they show, top to
// bottom, and what typing and pressing on them does.
#include "app/navigation.h"
#include "app/norvane_app.h"
#include "platform/fake/fake_data_protection.h"
#include "platform/fake/fake_tunnel_component.h"
#include "platform/fake/fake_url_launcher.h"
#include "platform/fake/fake_window_control.h"
#include "platform/fake/fixed_clock.h"
#include "platform/platform.h"
#include "services/api_service.h"
#include "support/await_task.h"
#include "support/scratch_home.h"
#include "support/test_environment.h"
#include "support/test_http_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlProperty>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

using namespace norvane;
using namespace norvane::test;

namespace {
constexpr int kEchoNormal = 0;    // TextInput.Normal
constexpr int kEchoPassword = 2;  // TextInput.Password
constexpr int kImageReady = 1;    // Image.Ready

}  // namespace

class SignInViewsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ScratchHome> home_;
    std::unique_ptr<LogCapture> log_;
    MemorySecureStore* store_ = nullptr;
    FakeUrlLauncher* launcher_ = nullptr;
    TestHttpServer* server_ = nullptr;
    std::unique_ptr<NorvaneApp> app_;

    QQuickWindow* window() { return app_->window(); }
    QQuickItem* item(const char* name) {
        QQuickItem* found = findQuickItem(window()->contentItem(), name);
        if (!found) qWarning("no item %s", name);
        return found;
    }
    void start(const QString& screen = QStringLiteral("login")) {
        app_ = std::make_unique<NorvaneApp>();
        app_->run();
        QVERIFY(window());
        window()->show();
        window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QTRY_COMPARE(Navigation::instance()->currentScreen(), QStringLiteral("login"));
        if (screen != "login") Navigation::instance()->replace(screen);
        QTRY_VERIFY(QTest::qWaitForWindowActive(window()));
    }
    void click(QQuickItem* target) {
        QVERIFY(target);
        QTest::mouseClick(window(), Qt::LeftButton, {}, centreOf(target));
    }
    void type(QQuickItem* input, const QByteArray& text) {
        click(input);
        QTRY_VERIFY(input->hasActiveFocus());
        for (char c : text) QTest::keyClick(window(), c);
    }
    QString text(const char* name) { return item(name)->property("text").toString(); }
    void verifyTopToBottom(const QList<const char*>& names) {
        for (qsizetype i = 1; i < names.size(); ++i) {
            QVERIFY2(topOf(item(names[i - 1])) < topOf(item(names[i])), names[i]);
        }
    }

private slots:
    void init() {
        setTimings(shortTimings());
        home_ = std::make_unique<ScratchHome>();
        Seam<WindowControl>::install(std::make_unique<FakeWindowControl>());
        store_ = installMemorySecureStore();
        Seam<DataProtection>::install(std::make_unique<FakeDataProtection>());
        launcher_ = Seam<UrlLauncher>::install(std::make_unique<FakeUrlLauncher>());
        // The dashboard, when shown, asks the tunnel at once.
        Seam<TunnelComponent>::install(std::make_unique<FakeTunnelComponent>());
        Seam<Clock>::install(std::make_unique<FixedClock>());
        server_ = new TestHttpServer(this);
        QVERIFY(server_->listen());
        useServiceAt(server_->baseUrl());
        Navigation::instance()->setCurrentScreen({});
        log_ = std::make_unique<LogCapture>();
    }
    void cleanup() {
        app_.reset();
        for (const QString& line : log_->lines) {
            QVERIFY2(!line.contains("Secret"), qPrintable("secret in the log: " + line));
        }
        log_.reset();
        delete server_;
        home_.reset();
    }

    void signInScreenShowsItsParts() {
        start();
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
        QVERIFY(!item("loginButtonProgress")->isVisible());
        QCOMPARE(item("loginButton")->width(), item("emailField")->width());
        QCOMPARE(text("signUpPrompt"), QStringLiteral("Don't have an account? "));
        QCOMPARE(text("signUpLink"), QStringLiteral("Sign up"));
        QCOMPARE(item("signUpLink")->property("color").value<QColor>(), QColor("#00D4FF"));
        QVERIFY(item("signUpLink")->property("font").value<QFont>().bold());
    }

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
    void typingAndPressingLoginMovesOn() {
        QFETCH(QByteArray, reply);
        QFETCH(QString, screen);
        QFETCH(QString, item);
        server_->setRoute("POST", "/api/login", Route::json(reply));
        start();
        type(this->item("emailFieldInput"), " me@example.com ");
        type(this->item("passwordFieldInput"), "pw-Secret-1");
        QCOMPARE(text("passwordFieldInput"), QStringLiteral("pw-Secret-1"));
        click(this->item("rememberMeBox"));
        QVERIFY(this->item("rememberMeBox")->property("checked").toBool());
        click(this->item("rememberMeLabel"));  // the text is not a target
        QVERIFY(this->item("rememberMeBox")->property("checked").toBool());

        click(this->item("loginButton"));

        QTRY_COMPARE(Navigation::instance()->currentScreen(), screen);
        QTRY_VERIFY(this->item(item.toLatin1()));
        QTRY_VERIFY(!findQuickItem(window()->contentItem(), "loginScreen"));
        QCOMPARE(QJsonDocument::fromJson(server_->requests.first().body).object(),
                 QJsonObject({{"email", "me@example.com"}, {"password", "pw-Secret-1"}}));
        QCOMPARE(store_->entries.value("jwt_token"), QStringLiteral("tok-Secret-2"));
        QCOMPARE(awaitTask(ApiService::getCredential("password")),
                 std::optional<QString>("pw-Secret-1"));
    }

    void busyButtonThenTheErrorInRed() {
        Route slow = Route::json(R"({"error":"Invalid email or password"})", 401);
        slow.delay = std::chrono::milliseconds(150);
        server_->setRoute("POST", "/api/login", slow);
        start();
        click(item("loginButton"));
        QTRY_VERIFY(item("loginButtonProgress")->isVisible());
        QVERIFY(!item("loginButtonLabel")->isVisible());
        QVERIFY(!item("loginButton")->isEnabled());
        // The fields and the box stay usable while the request runs.
        type(item("emailFieldInput"), "x");
        QCOMPARE(text("emailFieldInput"), QStringLiteral("x"));
        click(item("rememberMeBox"));
        QVERIFY(item("rememberMeBox")->property("checked").toBool());

        QTRY_VERIFY(item("loginError")->isVisible());
        QCOMPARE(text("loginError"), QStringLiteral("Invalid email or password"));
        QCOMPARE(item("loginError")->property("color").value<QColor>(), QColor(Qt::red));
        QVERIFY(topOf(item("rememberMeBox")) < topOf(item("loginError")));
        QVERIFY(topOf(item("loginError")) < topOf(item("loginButton")));
        QVERIFY(item("loginButton")->isEnabled());
        QVERIFY(item("loginButtonLabel")->isVisible());
        QVERIFY(!item("loginButtonProgress")->isVisible());
        QCOMPARE(Navigation::instance()->currentScreen(), QStringLiteral("login"));
    }

    void showHideButtonFlipsThePasswordField() {
        start();
        QQuickItem* input = item("passwordFieldInput");
        QQuickItem* toggle = item("passwordFieldToggle");
        auto iconSource = [&] {
            return QQmlProperty::read(toggle, "icon.source").toUrl().toString();
        };
        QVERIFY(iconSource().endsWith("icon_eye_crossed.svg"));
        click(toggle);
        QCOMPARE(input->property("echoMode").toInt(), kEchoNormal);
        QVERIFY(iconSource().endsWith("icon_eye.svg"));
        click(toggle);
        QCOMPARE(input->property("echoMode").toInt(), kEchoPassword);
        QVERIFY(iconSource().endsWith("icon_eye_crossed.svg"));
    }

    void storedValuesPrefillTheForm() {
        awaitTask(ApiService::saveCredential("email", "me@example.com"));
        awaitTask(ApiService::saveCredential("password", "pw-Secret-1"));
        start();
        QTRY_COMPARE(text("emailFieldInput"), QStringLiteral("me@example.com"));
        QCOMPARE(text("passwordFieldInput"), QStringLiteral("pw-Secret-1"));
        QCOMPARE(item("passwordFieldInput")->property("echoMode").toInt(), kEchoPassword);
        QVERIFY(item("rememberMeBox")->property("checked").toBool());
        click(item("rememberMeBox"));
        QVERIFY(!item("rememberMeBox")->property("checked").toBool());
    }

    void signUpLinkOpensTheBrowser() {
        start();
        click(item("signUpLink"));
        QTRY_COMPARE(launcher_->opened, QList<QUrl>{QUrl(server_->baseUrl() + "/signup")});
        QCOMPARE(Navigation::instance()->currentScreen(), QStringLiteral("login"));
    }

    void smallWindowScrollsTheColumn() {
        start();
        QQuickItem* scroller = item("loginScroll");
        QCOMPARE(scroller->property("contentHeight").toReal(), scroller->height());
        window()->resize(window()->width(), 300);
        QTRY_VERIFY(scroller->property("contentHeight").toReal() > scroller->height());
        QVERIFY(scroller->property("interactive").toBool());
    }

    void changePasswordScreenShowsItsParts() {
        start(QStringLiteral("changePassword"));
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
        for (const char* name : {"newPasswordFieldInput", "confirmPasswordFieldInput"}) {
            QCOMPARE(item(name)->property("echoMode").toInt(), kEchoPassword);
            QCOMPARE(item(name)->property("passwordCharacter").toString(), QStringLiteral("•"));
        }
        QVERIFY(!item("changePasswordError")->isVisible());
        QCOMPARE(text("setPasswordButtonLabel"), QStringLiteral("Set Password"));
        QVERIFY(!item("setPasswordButtonProgress")->isVisible());
    }

    void settingThePasswordOnTheScreen() {
        server_->setRoute("POST", "/api/change-password", Route::json(R"({"success":true})"));
        start(QStringLiteral("changePassword"));
        QTRY_VERIFY(findQuickItem(window()->contentItem(), "changePasswordScreen"));
        type(item("newPasswordFieldInput"), "abcdefgh");
        type(item("confirmPasswordFieldInput"), "abcdefg");
        click(item("setPasswordButton"));
        QTRY_VERIFY(item("changePasswordError")->isVisible());
        QCOMPARE(text("changePasswordError"), QStringLiteral("Passwords do not match."));
        QCOMPARE(item("changePasswordError")->property("horizontalAlignment").toInt(),
                 int(Qt::AlignHCenter));
        QVERIFY(server_->requests.isEmpty());

        // Each show/hide button changes its own field only.
        click(item("newPasswordFieldToggle"));
        QCOMPARE(item("newPasswordFieldInput")->property("echoMode").toInt(), kEchoNormal);
        QCOMPARE(item("confirmPasswordFieldInput")->property("echoMode").toInt(), kEchoPassword);

        type(item("confirmPasswordFieldInput"), "h");
        click(item("setPasswordButton"));
        QTRY_COMPARE(Navigation::instance()->currentScreen(), QStringLiteral("dashboard"));
        QTRY_VERIFY(findQuickItem(window()->contentItem(), "dashboardScreen"));
        QCOMPARE(QJsonDocument::fromJson(server_->requests.first().body).object(),
                 QJsonObject({{"new_password", "abcdefgh"}}));
    }
};

QTEST_MAIN(SignInViewsTest)
#include "tst_sign_in_views.moc"
