// What assistive technology gets from the sign-in form through Qt's accessibility interfaces, in
// process (the screen reader's whole path over AT-SPI is tests/a11y): fields it can type into, a
// password field that hands out only its mask, buttons whose Press action acts once, and the
// status card's state in words.
#include "app/navigation.h"
#include "app/norvane_app.h"
#include "platform/platform.h"
#include "screens/dashboard_presenter.h"
#include "screens/login_screen.h"
#include "services/api_service.h"
#include "services/kill_switch.h"
#include "support/fakes/fake_data_protection.h"
#include "support/fakes/fake_tunnel_component.h"
#include "support/fakes/fake_url_launcher.h"
#include "support/fakes/fake_window_control.h"
#include "support/fakes/fixed_clock.h"
#include "support/scratch_home.h"
#include "support/test_environment.h"
#include "support/test_http_server.h"
#include "support/view_fixture.h"

#include <QAccessible>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

using namespace norvane;
using namespace norvane::test;

class AccessibleControlsTest : public QObject, private ViewFixture {
    Q_OBJECT

private:
    LoginScreen* state() {
        return item("loginScreen")->property("screenState").value<LoginScreen*>();
    }
    QAccessibleInterface* accessible(const char* name) {
        return QAccessible::queryAccessibleInterface(item(name));
    }

private slots:
    void init() {
        setTimings(shortTimings());
        makeWorld();
        server().setRoute("POST", "/api/login",
                          Route{401, {}, R"({"error":"Invalid email or password"})"});
        open(QStringLiteral("login"));
    }
    void cleanup() { dropWorld(); }

    // Text typed through the editable-text interface reaches the screen's state as the user's
    // own edit; the text interface reads back what the field shows.
    void fieldsTakeTextFromAssistiveTechnology_data() {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("hidden");
        QTest::newRow("email") << QByteArray("emailFieldInput") << "Email" << false;
        QTest::newRow("password") << QByteArray("passwordFieldInput") << "Password" << true;
    }
    void fieldsTakeTextFromAssistiveTechnology() {
        QFETCH(QByteArray, field);
        QFETCH(QString, name);
        QFETCH(bool, hidden);
        QAccessibleInterface* input = accessible(field.constData());
        QVERIFY(input);
        QCOMPARE(input->role(), QAccessible::EditableText);
        QCOMPARE(input->text(QAccessible::Name), name);
        QCOMPARE(bool(input->state().passwordEdit), hidden);
        QVERIFY(input->editableTextInterface());

        const QString typed = QStringLiteral("someone@example.com");
        input->editableTextInterface()->replaceText(0, 0, typed);
        input->editableTextInterface()->insertText(typed.size(), QStringLiteral("!"));
        input->editableTextInterface()->deleteText(0, 4);  // "someone" loses "some"
        const QString expected = QStringLiteral("one@example.com!");
        QTRY_COMPARE(hidden ? state()->password() : state()->email(), expected);

        const QString shown = hidden ? QString(expected.size(), QChar(0x2022)) : expected;
        QAccessibleTextInterface* text = input->textInterface();
        QCOMPARE(text->characterCount(), int(shown.size()));
        QCOMPARE(text->text(0, text->characterCount()), shown);
        QCOMPARE(input->text(QAccessible::Value), shown);
    }

    // Shown in clear (the user pressed "Show password"), the field reads as it looks.
    void passwordShownInClearReadsAsItLooks() {
        QAccessibleInterface* input = accessible("passwordFieldInput");
        input->editableTextInterface()->insertText(0, QStringLiteral("secret-words"));
        QTRY_COMPARE(state()->password(), QStringLiteral("secret-words"));
        QVERIFY(!input->text(QAccessible::Value).contains(QLatin1String("secret")));
        state()->toggleObscurePassword();
        QTRY_COMPARE(input->text(QAccessible::Value), QStringLiteral("secret-words"));
        QVERIFY(!input->state().passwordEdit);
        QCOMPARE(input->text(QAccessible::Name), QStringLiteral("Password"));
    }

    // The Press action signs in exactly as a click would: one request, then the error alert.
    void pressActionSignsInOnce() {
        QAccessibleInterface* login = accessible("loginButton");
        QVERIFY(login && login->actionInterface());
        QCOMPARE(login->text(QAccessible::Name), QStringLiteral("Login"));
        login->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QAccessibleInterface* error = accessible("loginError");
        QTRY_COMPARE(error->text(QAccessible::Name), QStringLiteral("Invalid email or password"));
        QCOMPARE(error->role(), QAccessible::AlertMessage);
        int logins = 0;
        for (const auto& request : server().requests)
            logins += request.target == "/api/login" ? 1 : 0;
        QCOMPARE(logins, 1);
    }

    // The status card names the tunnel's state in words, whichever spelling the status has.
    void statusCardSaysTheStateInWords_data() {
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("name");
        QTest::newRow("disconnected")
            << "vpnstage.disconnected" << false << "Not Protected, Tunnel disconnected";
        QTest::newRow("event spelling")
            << "VpnStage.connected" << true << "Connected, Tunnel connected, IP: 203.0.113.7";
        QTest::newRow("camel case")
            << "vpnstage.waitingconnection" << false << "Not Protected, Waiting for a connection";
        QTest::newRow("bare") << "disconnected" << false << "Not Protected, Tunnel disconnected";
        QTest::newRow("unknown stays")
            << "vpnstage.sideways" << false << "Not Protected, vpnstage.sideways";
    }
    void statusCardSaysTheStateInWords() {
        QFETCH(QString, status);
        QFETCH(bool, connected);
        QFETCH(QString, name);
        ConnectionFields fields;
        fields.isConnected = connected;
        const StatusCardView card = presenter::statusCard(
            fields, status, {}, connected ? QStringLiteral("203.0.113.7") : QString());
        QCOMPARE(card.accessibleName, name);
        QCOMPARE(card.statusText, status);  // the line itself stays as the tunnel tells it
    }
};

QTEST_MAIN(AccessibleControlsTest)
#include "tst_accessible_controls.moc"
