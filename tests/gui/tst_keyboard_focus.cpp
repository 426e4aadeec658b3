// The keyboard's path through the real QML: every focusable control shows that it has the focus,
// Tab walks the product list in order and scrolls each focused control into view, and every action
// on a card starts with Enter, Return or Space.
#include "app/navigation.h"
#include "app/norvane_app.h"
#include "platform/platform.h"
#include "platform/windows/netsh_rule_tool.h"
#include "services/api_service.h"
#include "services/kill_switch.h"
#include "services/vpn_service.h"
#include "support/fakes/fake_data_protection.h"
#include "support/fakes/fake_tray.h"
#include "support/fakes/fake_tunnel_component.h"
#include "support/fakes/fake_url_launcher.h"
#include "support/fakes/fake_window_control.h"
#include "support/fakes/fixed_clock.h"
#include "support/fakes/recording_command_runner.h"
#include "support/scratch_home.h"
#include "support/test_environment.h"
#include "support/test_http_server.h"
#include "support/tunnel_fixtures.h"
#include "support/view_fixture.h"

#include <QtQuickTest/quicktest.h>
#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <memory>

using namespace norvane;
using namespace norvane::test;

namespace {

// Five cards, more than the window shows: two servers, one server, expired, one server, expired
// and inactive (the clock stands at 2026-06-01).
const QByteArray kProducts = R"({"products":[
  {"id":21,"type":"wg","config_token":"tok21","server":"ca","server_name":"Toronto",
   "is_active":true,"available_servers":[{"server_key":"ca","server_name":"Toronto"},
                                         {"server_key":"uk","server_name":"London"}]},
  {"id":22,"type":"wg","config_token":"tok22","server":"uk","server_name":"London",
   "is_active":true,"expiry_date":"2099-01-01","available_servers":[{"server_key":"uk"}]},
  {"id":23,"type":"wg","config_token":"tok23","server":"ca","server_name":"Toronto",
   "is_active":true,"expiry_date":"2020-01-01","available_servers":[{"server_key":"ca"}]},
  {"id":24,"type":"wg","config_token":"tok24","server":"ca","server_name":"Toronto",
   "is_active":true,"days_remaining":40,"available_servers":[{"server_key":"ca"}]},
  {"id":25,"type":"wg","config_token":"tok25","server":"uk","server_name":"London",
   "is_active":false,"expiry_date":"2020-01-01","available_servers":[{"server_key":"uk"}]}
]})";
const QByteArray kNoProducts = R"({"products":[]})";
const QByteArray kConfig = test::kSampleTunnelConfig.toUtf8();

// The card controls in the order Tab must reach them.
const QStringList kCardStops{"connectButton_21", "connectButton_22", "renewButton_23",
                             "connectButton_24", "renewButton_25"};

// How many pixels differ between two grabs of the same size.
int differingPixels(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) return -1;
    int count = 0;
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) count += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    }
    return count;
}

}  // namespace

class KeyboardFocusTest : public QObject, private ViewFixture {
    Q_OBJECT

private:
    QQuickItem* list() { return item(QStringLiteral("dashboardList")); }
    // Whether `target` lies whole inside the dashboard list's viewport.
    bool inView(QQuickItem* target) {
        const QRectF box =
            target->mapRectToItem(list(), QRectF(0, 0, target->width(), target->height()));
        return box.top() >= 0 && box.bottom() <= list()->height();
    }
    // The window's pixels around `target`, with room for a ring outside its edge.
    QImage grabAround(QQuickItem* target) {
        const QRect box =
            target->mapRectToScene(QRectF(0, 0, target->width(), target->height())).toAlignedRect();
        return window()->grabWindow().copy(box.adjusted(-6, -6, 6, 6));
    }

    void start(const QString& screen, const QByteArray& products = kProducts) {
        server().setRoute("GET", "/api/products", Route::json(products));
        if (screen == QLatin1String("dashboard")) {
            fakes().store->entries.insert(QStringLiteral("jwt_token"),
                                          QStringLiteral("session-token"));
        }
        open(screen, QSize(420, 760));
        QVERIFY(QTest::qWaitForWindowActive(window()));
        if (screen == QLatin1String("dashboard")) QTRY_VERIFY(shown("dashboardList"));
    }
    // Tab from the sign-out button until `name` has the focus; fails after a round of the page.
    void tabTo(const QString& name) {
        item(QStringLiteral("logoutButton"))->forceActiveFocus(Qt::TabFocusReason);
        for (int i = 0; i < 20 && focusedName() != name; ++i)
            QTest::keyClick(window(), Qt::Key_Tab);
        QCOMPARE(focusedName(), name);
    }

private slots:
    void init() {
        setTimings(shortTimings());
        makeWorld();
        fakes().clock->moment = QDateTime(QDate(2026, 6, 1), {});
        server().setRoute("GET", "/api/servers", Route::json(R"({"servers":[]})"));
        server().setRoute("GET", "/api/plans", Route::json(R"({"plans":[]})"));
        server().setRoute("GET", "/ip", Route{200, {}, "203.0.113.7\n"});
        for (const char* target : {"/get-config/tok21?server=ca", "/get-config/tok21?server=uk",
                                   "/get-config/tok22?server=uk", "/get-config/tok24?server=ca"}) {
            server().setRoute("GET", target, Route{200, {}, kConfig});
        }
        server().setRoute("POST", "/api/renew-request",
                          Route::json(R"({"message":"Renewal requested"})"));
    }
    void cleanup() { dropWorld(); }

    // Focused from the keyboard, a control looks different from itself unfocused, along at
    // least its whole width (a ring around it, or a field's underline in the accent colour).
    void everyFocusableControlShowsItsFocus_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<QByteArray>("products");
        QTest::addColumn<QString>("control");
        const QList<QPair<const char*, const char*>> signIn{
            {"e-mail field", "emailFieldInput"},
            {"password field", "passwordFieldInput"},
            {"show/hide", "passwordFieldToggle"},
            {"remember me", "rememberMeBox"},
            {"login", "loginButton"},
            {"sign up link", "signUpLink"}};
        for (const auto& [row, control] : signIn) {
            QTest::newRow(row) << "login" << QByteArray() << control;
        }
        QTest::newRow("sign out") << "dashboard" << kProducts << "logoutButton";
        QTest::newRow("connect") << "dashboard" << kProducts << "connectButton_22";
        QTest::newRow("request renewal") << "dashboard" << kProducts << "renewButton_23";
        QTest::newRow("add plan") << "dashboard" << kNoProducts << "addPlanButton";
        QTest::newRow("trial") << "dashboard" << kNoProducts << "trialButton";
        QTest::newRow("flagship card") << "dashboard" << kNoProducts << "flagshipCard";
    }
    void everyFocusableControlShowsItsFocus() {
        QFETCH(QString, screen);
        QFETCH(QByteArray, products);
        QFETCH(QString, control);
        start(screen, products);
        QQuickItem* target = item(control);
        QVERIFY(target);
        QTRY_VERIFY(target->isVisible());
        if (screen == QLatin1String("dashboard") && control != QLatin1String("logoutButton")) {
            const qreal top =
                target
                    ->mapToItem(list()->property("contentItem").value<QQuickItem*>(), QPointF(0, 0))
                    .y();
            list()->setProperty("contentY", top - 100);
            QTRY_VERIFY(inView(target));
        }
        // Unfocused: the focus on another control, given by the mouse (which shows no ring).
        const QString elsewhere =
            screen == QLatin1String("dashboard")      ? QStringLiteral("dashboardTitle")
            : control == QLatin1String("loginButton") ? QStringLiteral("rememberMeBox")
                                                      : QStringLiteral("loginButton");
        item(elsewhere)->forceActiveFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(!target->hasActiveFocus());
        QVERIFY(QQuickTest::qWaitForPolish(window()));
        const QImage unfocused = grabAround(target);

        target->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(target->hasActiveFocus());
        int differing = 0;
        QTRY_VERIFY2(
            (differing = differingPixels(unfocused, grabAround(target))) >= int(target->width()),
            qPrintable(QStringLiteral("%1: %2 pixels differ, width %3")
                           .arg(control)
                           .arg(differing)
                           .arg(target->width())));
    }

    // Tab reaches every action of every card, in the cards' order, and the list scrolls each
    // one into view; Shift+Tab walks back up to the top.
    void tabWalksTheCardsAndScrollsThemIntoView() {
        start(QStringLiteral("dashboard"));
        QTRY_VERIFY(shown("connectButton_21"));
        item(QStringLiteral("logoutButton"))->forceActiveFocus(Qt::TabFocusReason);
        QStringList reached;
        for (int i = 0; i < 20 && reached.size() < kCardStops.size(); ++i) {
            QTest::keyClick(window(), Qt::Key_Tab);
            const QString name = focusedName();
            if (!name.startsWith(QLatin1String("connectButton_")) &&
                !name.startsWith(QLatin1String("renewButton_"))) {
                continue;
            }
            reached.append(name);
            QQuickItem* focused = window()->activeFocusItem();
            QTRY_VERIFY2(inView(focused), qPrintable(name));
        }
        QCOMPARE(reached, kCardStops);
        QVERIFY(list()->property("contentY").toReal() > list()->property("originY").toReal());

        for (int i = 0; i < 20 && focusedName() != QLatin1String("logoutButton"); ++i) {
            QTest::keyClick(window(), Qt::Key_Backtab);
            QQuickItem* focused = window()->activeFocusItem();
            if (focused && focused->objectName() == QLatin1String("connectButton_21")) {
                QTRY_VERIFY(inView(focused));
            }
        }
        QCOMPARE(focusedName(), QStringLiteral("logoutButton"));
    }

    // Every action on a card starts from the keyboard, as its click would.
    void cardActionsStartFromTheKeyboard_data() {
        QTest::addColumn<QString>("control");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("outcome");  // "tunnel", "picker" or "snack"
        for (const auto& [keyName, key] : QList<QPair<const char*, int>>{
                 {"return", Qt::Key_Return}, {"enter", Qt::Key_Enter}, {"space", Qt::Key_Space}}) {
            QTest::addRow("connect, %s", keyName) << "connectButton_22" << key << "tunnel";
            QTest::addRow("pick server, %s", keyName) << "connectButton_21" << key << "picker";
            QTest::addRow("renewal, %s", keyName) << "renewButton_23" << key << "snack";
        }
    }
    void cardActionsStartFromTheKeyboard() {
        QFETCH(QString, control);
        QFETCH(int, key);
        QFETCH(QString, outcome);
        start(QStringLiteral("dashboard"));
        QTRY_VERIFY(shown("connectButton_21"));
        tabTo(control);
        QTest::keyClick(window(), Qt::Key(key));
        if (outcome == QLatin1String("tunnel")) {
            QTRY_COMPARE(fakes().tunnel->count("start"), 1);
        } else if (outcome == QLatin1String("picker")) {
            QTRY_VERIFY(shown(QStringLiteral("serverPicker")));
            // The picker's entries take the keyboard too: Tab to one, then the same key.
            QQuickItem* entry = item(QStringLiteral("serverEntry_uk"));
            entry->forceActiveFocus(Qt::TabFocusReason);
            QTRY_VERIFY(entry->hasActiveFocus());
            QTest::keyClick(window(), Qt::Key(key));
            QTRY_COMPARE(fakes().tunnel->count("start"), 1);
        } else {
            QTRY_COMPARE(findQuickItem(window()->contentItem(), QStringLiteral("snackText"))
                             ->property("text")
                             .toString(),
                         QStringLiteral("Renewal requested"));
        }
    }
};

QTEST_MAIN(KeyboardFocusTest)
#include "tst_keyboard_focus.moc"
