// The dashboard as drawn from the real QML over the real state object: the service, the tunnel
// component, the rule tool, the tray and the browser are fakes.
#include "app/navigation.h"
#include "app/norvane_app.h"
#include "platform/platform.h"
#include "platform/windows/netsh_rule_tool.h"
#include "screens/dashboard_screen.h"
#include "support/await_task.h"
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
#include <QColor>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

#include <algorithm>
#include <memory>

// Registers Route with the meta-type system so that QTest::addColumn<Route> and QFETCH can carry
// whole routes as rows of a data-driven test.
Q_DECLARE_METATYPE(norvane::test::Route)

using namespace norvane;
using namespace norvane::test;

namespace {

// Four products, each of which the tests below expect to draw a different way. 12 has two servers,
// so it gets chips and a server picker, with 5 days in amber. 14 is expired with 0 days, so it
// gets a renew button and no connect button. 15 is a router, with no connect button, expiry or
// days. 16 has one server, so it gets a plain Connect, with 40 days in grey.
const QByteArray kProducts = R"({"products":[
  {"id":12,"type":"wg","config_token":"tok12","server":"ca","server_name":"Toronto",
   "is_active":true,"expiry_date":"2099-03-01","days_remaining":5,
   "available_servers":[{"server_key":"ca","server_name":"Toronto","tier":"standard"},
                        {"server_key":"uk","server_name":"London","tier":"premium"}]},
  {"id":14,"type":"wg","config_token":"tok14","server":"ca","is_active":true,
   "expiry_date":"2020-01-01","days_remaining":0,"available_servers":[{"server_key":"ca"}]},
  {"id":15,"type":"router","config_token":"tok15","server":"uk","server_name":"London",
   "is_active":true,"available_servers":[]},
  {"id":16,"type":"wg","config_token":"tok16","server":"uk","server_name":"London",
   "is_active":true,"days_remaining":40,"available_servers":[{"server_key":"uk"}]}
]})";
// Maps server keys to names. The status card shows "United Kingdom" from here, not product 16's
// own "London".
const QByteArray kServers =
    R"({"servers":[{"key":"ca","name":"Canada"},{"key":"uk","name":"United Kingdom"}]})";
// "basic" has a label, a trial and a fractional amount, so 9.5 is drawn as "CA$9.50". "res" has no
// label, so the card falls back to its key. The plans test expects no card at all for "pair".
const QByteArray kPlans = R"({"plans":[
  {"plan_key":"basic","tier":"standard","has_trial":true,"amounts":9.5,"label":"Basic VPN"},
  {"plan_key":"pair","tier":"premium","amounts":30},
  {"plan_key":"res","tier":"premium","has_trial":false,"amounts":12}
]})";
// Served after a checkout, so a reopened sheet must show "max" and no longer "basic".
const QByteArray kReloadedPlans = R"({"plans":[
  {"plan_key":"res","tier":"premium","amounts":12},{"plan_key":"max","amounts":20,"label":"Max"}
]})";
// A non-null checkout URL, so subscribing goes on to a checkout and the reload that follows it.
const QByteArray kCheckoutOpened = R"({"checkout_url":"https://checkout.example/s/1"})";
const QString kConfig = test::kSampleTunnelConfig;

}  // namespace

// init builds a fresh world and cleanup drops it, so no route, fake count or stored entry leaks
// from one slot into the next.
class DashboardViewTest : public QObject, private ViewFixture {
    Q_OBJECT

private:
    DashboardScreen* state() {
        // Reads the C++ state object that the QML screen exposes, so tests can query it or call
        // its slots directly, bypassing clicks.
        return item("dashboardScreen")->property("screenState").value<DashboardScreen*>();
    }
    // Scrolls the dashboard's list so that `target` is on screen.
    void reveal(QQuickItem* target) {
        // Maps the target's origin into the list's content coordinates. Scrolling to 80 px above
        // it, clamped at 0, keeps it clear of the top edge: a target at content y 900 gives
        // contentY 820, and one at y 50 gives 0.
        QQuickItem* list = item("dashboardList");
        const qreal top =
            target->mapToItem(list->property("contentItem").value<QQuickItem*>(), QPointF(0, 0))
                .y();
        list->setProperty("contentY", qMax<qreal>(0, top - 80));
        // Waits for the list to lay out its delegates at the new offset, so a click that follows
        // lands on the item's new position.
        QVERIFY(QQuickTest::qWaitForPolish(list));
    }
    // The sheet named `name` has risen: it is open and its enter transition has ended.
    bool risen(const QString& name) {
        // The sheet is looked up as a plain QObject by object name. Its "opened" property turns
        // true only once the enter transition has finished, so clicks made after that are not lost
        // to an animating popup.
        const QObject* sheet = window()->findChild<QObject*>(name);
        return sheet && sheet->property("opened").toBool();
    }
    void start() {
        // A fixed, tall size keeps the positions compared with topOf the same from run to run.
        open(QStringLiteral("dashboard"), QSize(420, 1400));
        QTRY_VERIFY(shown("dashboardList"));
        // Waits for loading to end and then for a polish pass, so the cards exist and sit at their
        // final positions before anything is measured.
        QTRY_VERIFY(!state()->isLoading());
        QVERIFY(QQuickTest::qWaitForPolish(window()));  // the layout of the loaded lists
    }
    void serveProducts(const QByteArray& body) {
        // Replaces the products route. To change what the dashboard first shows, it must be called
        // before start(); the retry test uses it between a failure and Retry.
        server().setRoute("GET", "/api/products", Route::json(body));
    }

private slots:
    void init() {
        setTimings(shortTimings());
        makeWorld();
        // The clock is pinned, so any text derived from the date does not depend on when the test
        // runs.
        fakes().clock->moment = QDateTime(QDate(2026, 6, 1), {});
        // A stored session token makes the dashboard load as signed in. The session test later
        // checks that this token is removed.
        fakes().store->entries.insert(QStringLiteral("jwt_token"), QStringLiteral("session-token"));
        serveProducts(kProducts);
        server().setRoute("GET", "/api/servers", Route::json(kServers));
        server().setRoute("GET", "/api/plans", Route::json(kPlans));
        server().setRoute("GET", "/ip", Route{200, {}, "203.0.113.7\n"});
        // Config routes only for the product-and-server pairs the connect tests use: 12 on either
        // server and 16 on uk.
        for (const char* target : {"/get-config/tok12?server=ca", "/get-config/tok12?server=uk",
                                   "/get-config/tok16?server=uk"}) {
            server().setRoute("GET", target, Route{200, {}, kConfig.toUtf8()});
        }
    }
    void cleanup() { dropWorld(); }

    void productsAreDrawnWithTheirTexts() {
        start();
        QVERIFY(!shown("addPlanButton"));
        QVERIFY(!shown("emptyAccountCard"));
        QVERIFY(!shown("flagshipCard"));
        QCOMPARE(text("statusHeading"), QStringLiteral("Not Protected"));
        QCOMPARE(text("statusText"), QStringLiteral("vpnstage.disconnected"));
        QVERIFY(!shown("statusDisconnectButton"));
        QCOMPARE(text("subscriptionsCaption"), QStringLiteral("My Subscriptions"));

        // In the service's order, under the status card.
        const QStringList order{"statusCard",     "subscriptionsCaption", "productCard_12",
                                "productCard_14", "productCard_15",       "productCard_16"};
        // Compares each pair of neighbours, so one loop proves the whole vertical order. The
        // failure message names the later item.
        for (qsizetype i = 1; i < order.size(); ++i) {
            QVERIFY2(topOf(item(order[i - 1])) < topOf(item(order[i])), qPrintable(order[i]));
        }

        QCOMPARE(text("productTitle_12"), QStringLiteral("VPN"));
        QCOMPARE(text("productBadge_12Text"), QStringLiteral("Active"));
        QCOMPARE(text("productServer_12"), QStringLiteral("Toronto"));
        QVERIFY(shown("productChips_12"));
        QCOMPARE(text("productChip_12_0Text"), QStringLiteral("Toronto"));
        QCOMPARE(text("productChip_12_1Text"), QStringLiteral("London"));
        QCOMPARE(text("productExpiry_12"), QStringLiteral("Expires: 2099-03-01"));
        QCOMPARE(text("productDays_12"), QStringLiteral("5 days remaining"));
        // Few days left are drawn in amber. Product 16's 40 days, checked below, stay grey.
        QCOMPARE(item("productDays_12")->property("color").value<QColor>(), QColor("#F59E0B"));
        QCOMPARE(text("connectButton_12"), QStringLiteral("Connect (pick server)"));
        QVERIFY(!shown("renewButton_12"));

        QCOMPARE(text("productBadge_14Text"), QStringLiteral("Expired"));
        QCOMPARE(text("productDays_14"), QStringLiteral("0 days remaining"));
        QVERIFY(!shown("connectButton_14"));
        QVERIFY(shown("renewButton_14"));
        QCOMPARE(text("renewButton_14"), QStringLiteral("Request Renewal"));

        QCOMPARE(text("productBadge_15Text"), QStringLiteral("Active"));
        QVERIFY(!shown("connectButton_15"));
        QVERIFY(!shown("productExpiry_15"));
        QVERIFY(!shown("productDays_15"));

        QVERIFY(!shown("productChips_16"));
        QCOMPARE(text("connectButton_16"), QStringLiteral("Connect"));
        QCOMPARE(item("productDays_16")->property("color").value<QColor>(), QColor("#9CA3AF"));
    }

    void connectPressStartsTheTunnel() {
        start();
        QQuickItem* button = item("connectButton_16");
        // Card 16 is the last in the list, so it is scrolled into view before the click.
        reveal(button);
        click(button);
        QTRY_COMPARE(fakes().tunnel->count("start"), 1);
        QTRY_COMPARE(text("connectButton_16"), QStringLiteral("Disconnect"));
        // The button has to be enabled again after the tunnel starts; the test waits for that
        // before scrolling away.
        QTRY_VERIFY(item("connectButton_16")->isEnabled());
        // Back to the top: a card scrolled out of view waits in the list's pool, not updated.
        QQuickItem* list = item("dashboardList");
        list->setProperty("contentY", list->property("originY"));
        // With one tunnel up, the other product's Connect is disabled. QTRY is needed because this
        // card only updates once it comes back into view.
        QTRY_VERIFY(!item("connectButton_12")->isEnabled());
        QCOMPARE(text("connectButton_12"), QStringLiteral("Connect (pick server)"));
        QCOMPARE(text("statusHeading"), QStringLiteral("Connected"));
        QCOMPARE(text("statusServer"), QStringLiteral("United Kingdom"));
        // The IP line appears only after the address lookup answers, hence the wait.
        QTRY_COMPARE(text("statusIp"), QStringLiteral("IP: 203.0.113.7"));
        QVERIFY(shown("statusDisconnectButton"));

        // The status card's Disconnect stops it again.
        click(item("statusDisconnectButton"));
        QTRY_COMPARE(fakes().tunnel->count("stop"), 1);
        QTRY_COMPARE(text("statusHeading"), QStringLiteral("Not Protected"));
        QTRY_COMPARE(text("connectButton_16"), QStringLiteral("Connect"));
        QVERIFY(!shown("statusIp"));
    }

    void serverPickerConnectsTheChosenServer() {
        start();
        click(item("connectButton_12"));
        QTRY_VERIFY(shown("serverPicker"));
        QCOMPARE(text("serverPickerTitle"), QStringLiteral("Select Server"));
        QCOMPARE(text("serverEntryName_ca"), QStringLiteral("Toronto"));
        QCOMPARE(text("serverEntryTier_ca"), QStringLiteral("Standard"));
        QCOMPARE(text("serverEntryName_uk"), QStringLiteral("London"));
        QCOMPARE(text("serverEntryTier_uk"), QStringLiteral("Premium — Residential IP"));
        // Waits for the picker to finish rising, so the click reaches the entry and not a popup
        // that is still moving.
        QTRY_VERIFY(risen("serverPickerPopup"));
        click(item("serverEntry_uk"));
        QTRY_VERIFY(!shown("serverPicker"));
        QTRY_COMPARE(fakes().tunnel->count("start"), 1);
        QTRY_COMPARE(text("connectButton_12"), QStringLiteral("Disconnect"));
        QCOMPARE(state()->connectedServerKey().toString(), QStringLiteral("uk"));
        // The chosen server's chip is the highlighted one.
        QCOMPARE(findQuickItem(item("productChip_12_1"), "productChip_12_1Text")
                     ->property("color")
                     .value<QColor>(),
                 QColor(Qt::black));
        QCOMPARE(item("productChip_12_0Text")->property("color").value<QColor>(),
                 QColor("#4687FF"));
    }

    void pullingTheListPastItsTopReloads() {
        start();
        const auto productLoads = [this] {
            int count = 0;
            for (const RecordedRequest& request : server().requests) {
                count += request.target == "/api/products" ? 1 : 0;
            }
            return count;
        };
        QCOMPARE(productLoads(), 1);
        QQuickItem* list = item("dashboardList");
        // The press starts 60 px below the list's top edge. Twenty moves of 15 px, 16 ms apart,
        // drag it 300 px down and past its top, which should trigger exactly one more products
        // load, taking the count from 1 to 2.
        QPoint at = centreOf(list);
        at.setY(int(list->mapToScene(QPointF(0, 0)).y()) + 60);
        QTest::mousePress(window(), Qt::LeftButton, {}, at);
        for (int step = 1; step <= 20; ++step) {
            QTest::mouseMove(window(), at + QPoint(0, step * 15), 16);
        }
        QTest::mouseRelease(window(), Qt::LeftButton, {}, at + QPoint(0, 300), 16);
        QTRY_COMPARE(productLoads(), 2);
        QTRY_VERIFY(!state()->isRefreshing());
    }

    void renewalShowsTheServiceAnswer() {
        // The reply carries both a message and an error, and the snack must show the message, so
        // the message wins when both are present.
        server().setRoute("POST", "/api/renew-request",
                          Route::json(R"({"message":"Renewal requested","error":"ignored"})"));
        start();
        QQuickItem* button = item("renewButton_14");
        reveal(button);
        click(button);
        QTRY_COMPARE(text("snackText"), QStringLiteral("Renewal requested"));
        QVERIFY(shown("snackBar"));
    }

    void plansSheetGrowsBeforeItsListScrolls() {
        serveProducts(R"({"products":[]})");
        start();
        click(item("addPlanButton"));
        QTRY_VERIFY(shown("plansSheet"));
        QQuickItem* sheet = item("plansSheet");
        const qreal windowHeight = window()->height();
        // The sheet opens at 85 % of the window: 1190 px for the 1400 px window.
        QCOMPARE(qRound(sheet->height()), qRound(windowHeight * 0.85));
        // A drag upwards of 30 % of the window: the sheet takes what it can, the list the rest.
        sheet->setProperty("contentY", windowHeight * 0.3);
        // Scrolling 30 % of the window makes the sheet grow by 10 % up to its 95 % cap, and the
        // list keeps the remaining 20 %. At 1400 px that is a 1330 px sheet with contentY 280.
        QTRY_COMPARE(qRound(sheet->height()), qRound(windowHeight * 0.95));
        QCOMPARE(qRound(sheet->property("contentY").toReal()), qRound(windowHeight * 0.2));
        // Pulled down past its top, it shrinks back, never below where it opened.
        sheet->setProperty("contentY", 0);
        // Back to the top first, then a pull of a whole window height. The height must settle at
        // the opening 85 % and not below it.
        sheet->setProperty("contentY", -windowHeight);
        QTRY_COMPARE(qRound(sheet->height()), qRound(windowHeight * 0.85));
    }

    void emptyAccountOffersTheTrialAndTheFlagship() {
        serveProducts(R"({"products":[]})");
        start();
        QVERIFY(shown("addPlanButton"));
        QVERIFY(shown("emptyAccountCard"));
        QVERIFY(shown("flagshipCard"));
        QVERIFY(topOf(item("emptyAccountCard")) < topOf(item("flagshipCard")));
        QCOMPARE(text("emptyAccountTitle"), QStringLiteral("No active subscription"));
        QCOMPARE(text("trialButton"), QStringLiteral("🚀 Start Free 3-Day Trial"));
        QCOMPARE(text("emptyAccountNote"), QStringLiteral("Card required · Cancel anytime"));
        QCOMPARE(text("flagshipCardLink"), QStringLiteral("stayport.example →"));
        click(item("flagshipCard"));
        QTRY_COMPARE(fakes().launcher->opened.size(), 1);
        // The flagship card opens the configured stayport address in the browser fake, and nothing
        // else.
        QCOMPARE(fakes().launcher->opened[0].toString(), endpoints().stayportUrl);
    }

    void plansSheetListsTheOfferedPlans() {
        serveProducts(R"({"products":[]})");
        start();
        click(item("trialButton"));
        QTRY_VERIFY(shown("plansSheet"));
        QQuickItem* sheet = item("plansSheet");
        QCOMPARE(qRound(sheet->height()), qRound(window()->height() * 0.85));
        QCOMPARE(text("plansTitle"), QStringLiteral("Choose a Plan"));
        QCOMPARE(text("plansSubtitle"),
                 QStringLiteral("3-day free trial included · Card required · Cancel anytime"));
        QVERIFY(!shown("plansLoading"));
        QVERIFY(shown("planCard_basic"));
        QVERIFY(shown("planCard_res"));
        // "pair" gets no card at all, not even a hidden one, so the whole item tree is searched
        // instead of checking visibility.
        QVERIFY(!findQuickItem(window()->contentItem(), "planCard_pair"));
        // Positions are polled because the sheet's list may still be laying out after it opens.
        QTRY_VERIFY(topOf(item("planCard_basic")) < topOf(item("planCard_res")));
        QTRY_VERIFY(topOf(item("planCard_res")) < topOf(item("plansFlagshipCard")));

        QCOMPARE(text("planBadge_basicText"), QStringLiteral("Standard"));
        QCOMPARE(text("planPrice_basic"), QStringLiteral("CA$9.50"));
        QCOMPARE(text("planLabel_basic"), QStringLiteral("Basic VPN"));
        QVERIFY(shown("planTrial_basic"));
        QCOMPARE(text("planButton_basic"), QStringLiteral("Start Free Trial"));
        QCOMPARE(text("planBadge_resText"), QStringLiteral("⭐ Premium"));
        QCOMPARE(text("planPrice_res"), QStringLiteral("CA$12.00"));
        QCOMPARE(text("planLabel_res"), QStringLiteral("res"));
        QVERIFY(!shown("planTrial_res"));
        QCOMPARE(text("planButton_res"), QStringLiteral("Subscribe"));
        QCOMPARE(text("plansFlagshipCardButton"), QStringLiteral("Visit Stayport.example →"));

        // A plan button closes the sheet and starts the checkout.
        server().setRoute("POST", "/api/subscribe", Route::json(R"({"checkout_url":null})"));
        QTRY_VERIFY(risen("plansSheetPopup"));
        click(item("planButton_res"));
        QTRY_VERIFY(!shown("plansSheet"));
        QTRY_COMPARE(text("snackText"), QStringLiteral("No checkout URL returned"));
        QVERIFY(shown("snackBar"));
        // Proves that the request sent the chosen plan's key: the body has to contain the quoted
        // "res".
        bool asked = false;
        for (const RecordedRequest& request : server().requests) {
            asked |= request.method == "POST" && request.target == "/api/subscribe" &&
                     request.body.contains("\"res\"");
        }
        QVERIFY(asked);
    }

    // The plans sheet's cards are replaced by a reload (here the one after a completed
    // checkout) while the sheet is open or closed, and the window is resized meanwhile.
    void reloadUnderThePlansSheetThenResize() {
        serveProducts(R"({"products":[]})");
        server().setRoute("POST", "/api/subscribe", Route::json(kCheckoutOpened));
        start();
        click(item("addPlanButton"));
        QTRY_VERIFY(shown("plansSheet"));
        QTRY_VERIFY(risen("plansSheetPopup"));
        // The checkout's reload brings other plans (the first ones are loaded by now).
        server().setRoute("GET", "/api/plans", Route::json(kReloadedPlans));
        click(item("planButton_basic"));
        QTRY_VERIFY(!shown("plansSheet"));
        // The checkout is short in tests: wait for its request, not for its busy state.
        QTRY_VERIFY(std::any_of(
            server().requests.cbegin(), server().requests.cend(),
            [](const RecordedRequest& request) { return request.target == "/api/subscribe"; }));
        // The resizes only start once subscribing is over, so they act on a settled screen.
        QTRY_VERIFY(!state()->isSubscribing());
        // The last size is the starting one, so the positions used afterwards match the other
        // tests.
        const QList<QSize> sizes{QSize(600, 900), QSize(380, 640), QSize(420, 1400)};
        for (const QSize& size : sizes) {
            window()->resize(size);
            QTRY_COMPARE(window()->size(), size);
        }
        click(item("addPlanButton"));
        QTRY_VERIFY(shown("planCard_max"));
        QVERIFY(!findQuickItem(window()->contentItem(), "planCard_basic"));
        // Reloads and resizes with the sheet open.
        const QList<QSize> openSizes{QSize(520, 800), QSize(400, 700)};
        for (const QSize& size : openSizes) {
            // Each pass serves a plan named after the width, p520 and then p400, so the card that
            // appears proves that this pass's reload has landed.
            const QByteArray key = "p" + QByteArray::number(size.width());
            server().setRoute("GET", "/api/plans",
                              Route::json("{\"plans\":[{\"plan_key\":\"" + key + "\"}]}"));
            // The refresh starts and the window is resized in the same turn, so the resize happens
            // while the reload is still running under the open sheet.
            state()->_refresh();
            window()->resize(size);
            QTRY_VERIFY(!state()->isRefreshing());
            const QString card = "planCard_p" + QString::number(size.width());
            QTRY_VERIFY(shown(card));
            // The sheet follows the new window: 85 % of 800 is 680 px, and of 700 it is 595 px.
            QTRY_COMPARE(qRound(item("plansSheet")->height()), qRound(size.height() * 0.85));
        }
    }

    void loadFailureAtStartShowsWhyAndRetries_data() {
        QTest::addColumn<Route>("failure");
        QTest::addColumn<QString>("message");
        Route slow = Route::json(R"({"products":[]})");
        // Three times the request timeout, so the client gives up long before the reply comes.
        slow.delay = timings().requestTimeout * 3;
        QTest::newRow("HTML error page")
            << Route{502, {{"Content-Type", "text/html"}}, "<html><h1>Bad gateway</h1></html>"}
            << "error 502";
        QTest::newRow("HTML page with 200")
            << Route{200, {{"Content-Type", "text/html"}}, "<html><h1>Welcome</h1></html>"}
            << "cannot read";
        QTest::newRow("500 with a JSON body")
            << Route::json(R"({"error":"Internal error"})", 500) << "error 500";
        QTest::newRow("time-out") << slow << "did not answer in time";
        // One byte over the list reply limit, so the size check must reject the reply instead of
        // parsing it.
        Route huge = Route::json(QByteArray(http::kListReplyLimit + 1, ' '));
        huge.stallAfter = 0;
        QTest::newRow("reply over 16 MiB") << huge << "too large to read";
    }
    void loadFailureAtStartShowsWhyAndRetries() {
        QFETCH(Route, failure);
        QFETCH(QString, message);
        server().setRoute("GET", "/api/products", failure);
        start();
        QTRY_VERIFY(shown("loadErrorCard"));
        // Only a substring is matched, and the whole text is printed on failure.
        QVERIFY2(text("loadErrorCardText").contains(message),
                 qPrintable(text("loadErrorCardText")));
        // A failed load is not an empty account: the trial and flagship cards stay hidden.
        QVERIFY(!shown("emptyAccountCard"));
        QVERIFY(!shown("flagshipCard"));
        // The plans sheet says so too, with its own Retry, instead of loading for ever.
        click(item("addPlanButton"));
        QTRY_VERIFY(shown("plansSheet"));
        QVERIFY(shown("plansError"));
        QVERIFY(!shown("plansLoading"));
        QTest::keyClick(window(), Qt::Key_Escape);
        QTRY_VERIFY(!shown("plansSheet"));

        // The good products are served again before Retry, so the retry has to reload and replace
        // the error card with the cards.
        serveProducts(kProducts);
        click(item("loadErrorCardRetry"));
        QTRY_VERIFY(shown("productCard_12"));
        QVERIFY(!shown("loadErrorCard"));
        // Once products exist, the add-plan button is hidden again.
        QVERIFY(!shown("addPlanButton"));
    }

    void failedRefreshKeepsTheListsAndSaysSo() {
        start();
        Route slowFailure{500, {}, "<html>oops</html>"};
        // Half the timeout: the request fails with a 500 and not a time-out, yet stays in flight
        // long enough for the indicator to be seen.
        slowFailure.delay = timings().requestTimeout / 2;
        server().setRoute("GET", "/api/servers", slowFailure);
        state()->_refresh();
        // While it runs, the refresh indicator stands above the status card, not on the shield.
        QTRY_VERIFY(shown("refreshIndicator"));
        QQuickItem* spinner = item("refreshIndicator");
        // The spinner's bottom edge must be at or above the status card's top.
        QTRY_VERIFY(topOf(spinner) + spinner->height() <= topOf(item("statusCard")));
        QTRY_VERIFY(!state()->isRefreshing());
        QTRY_VERIFY(text("snackText").startsWith("Could not refresh your subscriptions."));
        // A failed refresh keeps the lists already loaded and shows only the snack, not the
        // load-error card.
        QVERIFY(shown("productCard_12"));
        QVERIFY(!shown("loadErrorCard"));
    }

    void sessionEndedLandsOnSignIn_data() {
        QTest::addColumn<bool>("atStart");
        QTest::newRow("products at start") << true;
        QTest::newRow("a renewal later") << false;
    }
    void sessionEndedLandsOnSignIn() {
        QFETCH(bool, atStart);
        const Route ended = Route::json(R"({"error":"Not signed in or session expired"})", 401);
        if (atStart) server().setRoute("GET", "/api/products", ended);
        server().setRoute("POST", "/api/renew-request", ended);
        // Opened directly, not through start(), because with an expired session the list may never
        // finish loading.
        open(QStringLiteral("dashboard"));
        if (!atStart) {
            QTRY_VERIFY(shown("renewButton_14"));
            // A config is stored first, so the test can later prove that the session ending
            // cleared it.
            awaitTask(client().api.saveConfig(12, "CFG", "ca"));
            // Called on the state object, so the 401 comes from a renewal long after the initial
            // load.
            state()->_renewRequest(14);
        }
        QTRY_COMPARE(client().navigation.currentScreen(), QStringLiteral("login"));
        QTRY_VERIFY(shown("signInNotice"));
        QCOMPARE(text("signInNotice"),
                 QStringLiteral("Your session has ended. Please sign in again."));
        // The ended session takes both the token and the stored config with it.
        QCOMPARE(awaitTask(client().api.getToken()), std::nullopt);
        QCOMPARE(awaitTask(client().api.getConfig(12, "ca")), std::nullopt);
        QVERIFY(!shown("emptyAccountCard"));
    }

    void escapeClosesTheSheets() {
        start();
        click(item("connectButton_12"));
        QTRY_VERIFY(shown("serverPicker"));
        QTest::keyClick(window(), Qt::Key_Escape);
        QTRY_VERIFY(!shown("serverPicker"));
        // Dismissing the picker with Escape must not start a tunnel.
        QCOMPARE(fakes().tunnel->count("start"), 0);
        state()->_showPlansSheet();
        QTRY_VERIFY(shown("plansSheet"));
        QTest::keyClick(window(), Qt::Key_Escape);
        QTRY_VERIFY(!shown("plansSheet"));
    }

    // Cards that act are buttons for the keyboard too.
    void flagshipCardTakesFocusAndEnter() {
        serveProducts(R"({"products":[]})");
        start();
        QQuickItem* card = item("flagshipCard");
        // Focus is given with a tab reason, as keyboard navigation would give it.
        card->forceActiveFocus(Qt::TabFocusReason);
        QTRY_VERIFY(card->hasActiveFocus());
        // Return and then Space each activate the card once, so the count of opened URLs goes 1,
        // then 2.
        QTest::keyClick(window(), Qt::Key_Return);
        QTRY_COMPARE(fakes().launcher->opened.size(), 1);
        QTest::keyClick(window(), Qt::Key_Space);
        QTRY_COMPARE(fakes().launcher->opened.size(), 2);
    }

    void plansSheetWithoutPlansSaysLoading() {
        serveProducts(R"({"products":[]})");
        // With no plans, the sheet shows its loading line, yet still offers the flagship card.
        server().setRoute("GET", "/api/plans", Route::json(R"({"plans":[]})"));
        start();
        click(item("addPlanButton"));
        QTRY_VERIFY(shown("plansSheet"));
        QVERIFY(shown("plansLoading"));
        QCOMPARE(text("plansLoading"), QStringLiteral("Loading plans..."));
        QVERIFY(shown("plansFlagshipCard"));
        // Waits for the sheet to finish rising before pressing its button, so the click is not
        // lost during the transition.
        QTRY_VERIFY(risen("plansSheetPopup"));
        click(item("plansFlagshipCardButton"));
        QTRY_VERIFY(!shown("plansSheet"));
        QTRY_COMPARE(fakes().launcher->opened.size(), 1);
    }
};

// Builds the application the QML needs and runs each slot, with init before and cleanup after.
QTEST_MAIN(DashboardViewTest)
#include "tst_dashboard_view.moc"
