// The dashboard's state: start-up restore, loading and refreshing the lists, following the
// tunnel's status, the public address, messages, renewal and checkout.
#include "core/endpoints.h"
#include "dashboard_world.h"

#include <QSignalSpy>

// Exercises the dashboard screen against a DashboardWorld, which bundles a fake tunnel, a local
// HTTP server with canned replies per route, a credential store, a log and a URL launcher. Each
// test gets a fresh world in init, seeds the tunnel stage, stored credentials and route replies,
// then builds the screen and checks its properties, models and signals, waiting with QTRY_* where
// replies arrive asynchronously. Route is registered as a metatype so data-driven rows can carry
// whole replies in their columns. cleanup scans every log line for the token strings after each
// test, so every test also checks that no secret was logged.
Q_DECLARE_METATYPE(norvane::test::Route)

using namespace norvane;
using namespace norvane::test;

namespace {
// One product bound to server "ca", which matches the only server in kServers; its config_token is
// one of the strings cleanup forbids in the log.
const QByteArray kProducts = R"([{"id":12,"type":"wg","config_token":"tokA","server":"ca"}])";
const QByteArray kServers = R"([{"key":"ca","name":"Canada"}])";
// The single plan; its plan_key "std_m" is the key the subscribe tests pass.
const QByteArray kPlans = R"([{"plan_key":"std_m","tier":"standard","amounts":9.5}])";

// Flattens the product model into its ids so a whole list compares in one QCOMPARE, with a null
// QVariant for a product that has no id; kProducts gives {12}.
QList<QVariant> ids(const ProductListModel* products) {
    QList<QVariant> list;
    for (const Product& product : products->products())
        list.append(product.id ? QVariant(*product.id) : QVariant());
    return list;
}
}  // namespace

class DashboardStateTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DashboardWorld> world_;

private slots:
    // The server must already be listening before any screen is built, or the first requests would
    // have nowhere to go.
    void init() {
        world_ = std::make_unique<DashboardWorld>();
        QVERIFY(world_->listening);
    }
    void cleanup() {
        // Runs after each test, pass or fail, so a token leaked anywhere in that test's log fails
        // it.
        for (const QString& line : world_->log.lines) {
            QVERIFY2(!line.contains("tok-1") && !line.contains("tokA"),
                     qPrintable("secret in the log: " + line));
        }
        // The world is dropped only after the scan, because the log lives inside it.
        world_.reset();
    }

    void startsWithTheInitialValues() {
        // Holding the stage keeps the start-up status query unanswered, so the values checked
        // below are the ones the screen has before any reply.
        world_->tunnel->holdStage = true;  // the start-up status query stays out
        auto dashboard = world_->dashboard();
        DashboardScreen& screen = *dashboard;
        QVERIFY(screen.isLoading());
        QVERIFY(!screen.isToggling());
        QVERIFY(!screen.isSubscribing());
        QCOMPARE(screen.vpnStatus(), QString("disconnected"));
        QVERIFY(!screen.isConnected());
        QVERIFY(screen.connectedProductId().isNull());
        QVERIFY(screen.connectedServerKey().isNull());
        QCOMPARE(screen.publicIp(), QString());
        world_->tunnel->releaseStage();
        // Loading ends only once the held status query has answered.
        QTRY_VERIFY(!screen.isLoading());
    }

    void restoresAtStartUp_data() {
        QTest::addColumn<QString>("stage");
        QTest::addColumn<QString>("storedId");  // "-": none stored
        QTest::addColumn<QVariant>("productId");
        QTest::addColumn<QVariant>("serverKey");
        QTest::addColumn<bool>("restored");  // public address asked, stored values kept
        // Expected value for an id or key the screen does not hold.
        const QVariant none = QVariant::fromValue(nullptr);
        QTest::newRow("up, connection stored")
            << "connected"
            << "12" << QVariant(qint64(12)) << QVariant("ca") << true;
        QTest::newRow("up, no product stored") << "connected"
                                               << "-" << none << none << true;
        // A stored id that does not parse as a number leaves the product id empty, yet the stored
        // server key is still taken and the row still counts as restored.
        QTest::newRow("up, product id not a number") << "connected"
                                                     << "abc" << none << QVariant("ca") << true;
        // Any stage other than connected counts as not restored: both stored keys are expected to
        // be erased and no public address asked.
        QTest::newRow("down") << "disconnected"
                              << "12" << none << none << false;
        QTest::newRow("connecting") << "connecting"
                                    << "12" << none << none << false;
        QTest::newRow("no connection") << "no_connection"
                                       << "12" << none << none << false;
    }
    void restoresAtStartUp() {
        QFETCH(QString, stage);
        QFETCH(QString, storedId);
        QFETCH(QVariant, productId);
        QFETCH(QVariant, serverKey);
        QFETCH(bool, restored);
        world_->tunnel->code = stage;
        if (storedId != "-")
            awaitTask(world_->api().saveCredential("connected_product_id", storedId));
        // The server key is stored in every row, so the rows differ only in the stage and the
        // stored product id.
        awaitTask(world_->api().saveCredential("connected_server_key", "ca"));
        world_->setLists(kProducts, kServers, kPlans);

        auto screen = world_->startedDashboard();
        QCOMPARE(screen->isConnected(), restored);
        // Whatever the stage, the status text carries the "vpnstage." prefix once the query has
        // answered, unlike the bare initial value.
        QVERIFY(screen->vpnStatus().startsWith("vpnstage."));
        QCOMPARE(screen->connectedProductId(), productId);
        QCOMPARE(screen->connectedServerKey(), serverKey);
        QCOMPARE(ids(screen->products()), QList<QVariant>{12});
        QCOMPARE(screen->servers()->rowCount(), 1);
        QCOMPARE(screen->plans()->rowCount(), 1);
        // A tunnel that outlived the last run is watched again.
        QCOMPARE(world_->client().vpn._monitoring(), restored);
        // Only a restored connection fetches the public address and keeps the stored server key.
        if (restored) {
            QTRY_COMPARE(screen->publicIp(), QString("198.51.100.7"));
            QCOMPARE(world_->storedValue("connected_server_key"), std::optional<QString>("ca"));
        } else {
            QCOMPARE(world_->requestsTo("/ip"), 0);
            QCOMPARE(world_->storedValue("connected_product_id"), std::nullopt);
            QCOMPARE(world_->storedValue("connected_server_key"), std::nullopt);
        }
    }

    void failedStatusQueryKeepsTheStoredConnection() {
        // The stage query fails, so the screen cannot tell whether a tunnel is up: it logs the
        // error, keeps the bare initial status and neither adopts nor erases the stored product
        // id.
        world_->tunnel->failures.insert("stage", "component gone");
        awaitTask(world_->api().saveCredential("connected_product_id", "12"));
        world_->setLists(kProducts, kServers, kPlans);
        auto screen = world_->startedDashboard();
        QCOMPARE(world_->log.withPrefix("VPN status check error:"),
                 QStringList{"VPN status check error: component gone"});
        QCOMPARE(screen->vpnStatus(), QString("disconnected"));
        QVERIFY(screen->connectedProductId().isNull());
        QCOMPARE(world_->storedValue("connected_product_id"), std::optional<QString>("12"));
        QCOMPARE(screen->products()->rowCount(), 1);
    }

    void failedLoadKeepsTheListsAndEndsLoading_data() {
        QTest::addColumn<QByteArray>("failing");
        QTest::addColumn<QList<QByteArray>>("asked");
        QTest::newRow("products time out")
            << QByteArray("/api/products") << QList<QByteArray>{"/api/products"};
        QTest::newRow("servers fail")
            << QByteArray("/api/servers") << QList<QByteArray>{"/api/products", "/api/servers"};
        QTest::newRow("plans fail")
            << QByteArray("/api/plans")
            << QList<QByteArray>{"/api/products", "/api/servers", "/api/plans"};
    }
    void failedLoadKeepsTheListsAndEndsLoading() {
        QFETCH(QByteArray, failing);
        QFETCH(QList<QByteArray>, asked);
        world_->setLists(kProducts, kServers, kPlans);
        // Products are delayed three times the request timeout so that request times out instead
        // of failing; the other lists fail with a 502 and an HTML body.
        if (failing == "/api/products") {
            Route slow = Route::json("{}");
            slow.delay = timings().requestTimeout * 3;
            world_->server.setRoute("GET", failing, slow);
        } else {
            world_->server.setRoute("GET", failing, Route{502, {}, "<html>Bad gateway</html>"});
        }
        auto screen = world_->startedDashboard();
        // Exactly one load error is logged, whichever list fails.
        QCOMPARE(world_->log.withPrefix("Load error: ").size(), 1);
        // None of the three models is filled, even those whose replies arrived, because the lists
        // are applied only together.
        QVERIFY(screen->products()->rowCount() == 0);
        QVERIFY(screen->servers()->rowCount() == 0);
        QVERIFY(screen->plans()->rowCount() == 0);
        // The lists are asked one after another and loading stops at the first failure; when
        // servers fail, products and servers are asked and plans never are.
        QCOMPARE(targets(world_->server), asked);  // no later request, no configuration download
    }

    // "Loading plans..." waits for a list the service has not sent, not for plans it hides.
    void plansSheetWaitsOnlyForPlansNotSent_data() {
        QTest::addColumn<QByteArray>("plans");
        QTest::addColumn<int>("cards");
        QTest::addColumn<bool>("loadingText");
        // An empty list keeps the loading text; a list holding only the pair plan gives no cards
        // yet hides the text, because plans were sent and then filtered out.
        QTest::newRow("no plans") << QByteArray("[]") << 0 << true;
        QTest::newRow("only the pair plan") << QByteArray(R"([{"plan_key":"pair"}])") << 0 << false;
        QTest::newRow("a plan") << kPlans << 1 << false;
    }
    void plansSheetWaitsOnlyForPlansNotSent() {
        QFETCH(QByteArray, plans);
        QFETCH(int, cards);
        QFETCH(bool, loadingText);
        world_->setLists(kProducts, kServers, plans);
        auto screen = world_->startedDashboard();
        QCOMPARE(screen->plans()->rowCount(), cards);
        QCOMPARE(screen->plansLoadingVisible(), loadingText);
    }

    void refreshReplacesTheListsOnlyWhenAllArrive() {
        world_->setLists(kProducts, kServers, kPlans);
        auto screen = world_->startedDashboard();
        // The spy is attached after the start-up load, so it counts only changes made during the
        // refreshes below.
        QSignalSpy loading(screen.get(), &DashboardScreen::isLoadingChanged);

        world_->setLists(R"([{"id":1},{"id":2}])", "[]", "[]");
        // In the first refresh products and servers succeed but plans answer 500, so all three
        // earlier lists must stay.
        world_->server.setRoute("GET", "/api/plans", Route::json("oops", 500));
        screen->_refresh();
        // _refresh raises the refreshing flag at once, before any reply.
        QVERIFY(screen->isRefreshing());
        QTRY_VERIFY(!screen->isRefreshing());
        QCOMPARE(ids(screen->products()), QList<QVariant>{12});
        QCOMPARE(screen->servers()->rowCount(), 1);
        QCOMPARE(screen->plans()->rowCount(), 1);

        // The second refresh succeeds in full and replaces the lists, even with empty ones.
        world_->setLists(R"([{"id":1},{"id":2}])", "[]", "[]");
        screen->_refresh();
        QTRY_VERIFY(!screen->isRefreshing());
        QCOMPARE(ids(screen->products()), (QList<QVariant>{1, 2}));
        QVERIFY(screen->servers()->rowCount() == 0);
        QVERIFY(screen->plans()->rowCount() == 0);
        QCOMPARE(loading.size(), 0);  // a refresh never shows the loading indicator
    }

    void followsTheTunnelsReports() {
        world_->tunnel->code = "connected";
        awaitTask(world_->api().saveCredential("connected_product_id", "12"));
        auto screen = world_->startedDashboard();
        QVERIFY(screen->isConnected());

        QTRY_COMPARE(screen->publicIp(), QString("198.51.100.7"));
        // A report changes the status synchronously, so no QTRY is needed.
        world_->tunnel->report("disconnected");
        QCOMPARE(screen->vpnStatus(), QString("vpnstage.disconnected"));
        QVERIFY(!screen->isConnected());
        // A report alone forgets nothing but the tunnel's address.
        QCOMPARE(screen->connectedProductId(), QVariant(qint64(12)));
        QCOMPARE(screen->publicIp(), QString());

        // A failure report leaves the last status untouched.
        world_->tunnel->reportFailure("component error");
        QCOMPARE(screen->vpnStatus(), QString("vpnstage.disconnected"));
        world_->tunnel->report("connected");
        QCOMPARE(screen->vpnStatus(), QString("vpnstage.connected"));
        QVERIFY(screen->isConnected());
    }

    void publicAddress_data() {
        QTest::addColumn<Route>("reply");
        QTest::addColumn<QString>("address");
        QTest::addColumn<bool>("logged");
        // The body is trimmed of surrounding spaces and the CRLF before it is taken as the
        // address.
        QTest::newRow("address and line break")
            << Route{200, {{"Content-Type", "text/plain"}}, " 198.51.100.9\r\n"} << "198.51.100.9"
            << false;
        // A 503 keeps the previous address without logging; a dropped connection and an
        // undecodable body also keep it but log one error each.
        QTest::newRow("503 keeps the address") << Route{503, {}, "busy"} << "198.51.100.7" << false;
        Route dropped;
        dropped.closeEarly = true;
        QTest::newRow("no reply") << dropped << "198.51.100.7" << true;
        QTest::newRow("undecodable body")
            << Route{200, {{"Content-Type", "text/plain; charset=us-ascii"}}, "198.51.100.\xff"}
            << "198.51.100.7" << true;
    }
    void publicAddress() {
        QFETCH(Route, reply);
        QFETCH(QString, address);
        QFETCH(bool, logged);
        auto screen = world_->startedDashboard();
        // The first fetch uses the world's default /ip route to set a known address before the
        // reply under test.
        awaitTask(screen->_fetchPublicIp());
        QCOMPARE(screen->publicIp(), QString("198.51.100.7"));

        world_->server.setRoute("GET", "/ip", reply);
        awaitTask(screen->_fetchPublicIp());
        QCOMPARE(screen->publicIp(), address);
        QCOMPARE(world_->log.withPrefix("IP fetch error: ").size(), logged ? 1 : 0);
        // The echo service gets a bare GET.
        const RecordedRequest& last = world_->server.requests.last();
        QCOMPARE(last.method, QByteArray("GET"));
        QVERIFY(!last.headers.contains("authorization"));
    }

    void resultsAfterTheDashboardIsGoneAreDropped() {
        world_->tunnel->code = "connected";
        // The products reply is delayed so it is still in flight when the screen is destroyed.
        Route slow = Route::json("{\"products\":[]}");
        slow.delay = std::chrono::milliseconds(50);
        world_->server.setRoute("GET", "/api/products", slow);
        world_->server.setRoute("GET", "/ip", Route{200, {}, "198.51.100.9"});
        auto screen = world_->dashboard();
        // With the tunnel connected, start-up asks the public address and the products together;
        // both must be sent before the screen goes.
        QTRY_COMPARE(world_->server.requests.size(), 2);  // public address and products asked
        screen.reset();
        // Both replies reach the wire after the screen is gone.
        QTRY_COMPARE(world_->server.answered, 2);
        // A later exchange run to its end: by then the earlier replies have been taken in too.
        awaitTask(world_->api().getPlans());
        world_->tunnel->report("disconnected");
        // The dropped products reply never leads on to the servers request or to an error, and the
        // tunnel report after destruction triggers nothing.
        QCOMPARE(world_->requestsTo("/api/servers"), 0);
        QVERIFY(world_->log.withPrefix("Load error").isEmpty());
    }

    void messagesFollowOneAnother() {
        // A 50 ms display time lets the automatic dismissal happen within the QTRY wait.
        Timings quickMessages = test::shortTimings();
        quickMessages.snackDuration = milliseconds(50);
        setTimings(quickMessages);
        auto screen = world_->startedDashboard();
        QSignalSpy changes(screen.get(), &DashboardScreen::snackChanged);
        // The second message queues while the first is shown; a message without a kind is "info".
        screen->_showSnack("first");
        screen->_showSnack("second");
        QCOMPARE(screen->snackText(), QString("first"));
        QCOMPARE(screen->snackKind(), QString("info"));
        QCOMPARE(screen->pendingSnacks(), QStringList{"second"});
        screen->dismissSnack();
        QCOMPARE(screen->snackText(), QString("second"));
        QVERIFY(screen->pendingSnacks().isEmpty());
        // Each one goes by itself after the display time.
        QTRY_COMPARE(screen->snackText(), QString());
        // Three changes: the first message shown, dismissal showing the second, and the timeout
        // clearing it.
        QCOMPARE(changes.size(), 3);
    }

    void renewalShowsTheReply_data() {
        QTest::addColumn<Route>("reply");
        QTest::addColumn<QString>("message");  // empty: none shown
        QTest::addColumn<QString>("kind");
        // A message wins over an error; an error alone is shown as kind "error"; neither gives
        // "Done"; a reply that is not JSON shows nothing and logs one renewal error.
        QTest::newRow("message before error")
            << Route::json(R"({"message":"Renewal requested","error":"ignored"})")
            << "Renewal requested"
            << "info";
        QTest::newRow("error only")
            << Route::json(R"({"error":"Not expired"})", 400) << "Not expired"
            << "error";
        QTest::newRow("neither") << Route::json(R"({"message":null})") << "Done"
                                 << "info";
        QTest::newRow("not JSON") << Route{502, {}, "<html></html>"} << ""
                                  << "";
    }
    void renewalShowsTheReply() {
        QFETCH(Route, reply);
        QFETCH(QString, message);
        QFETCH(QString, kind);
        world_->server.setRoute("POST", "/api/renew-request", reply);
        auto screen = world_->startedDashboard();
        awaitTask(screen->renewRequest(12));
        // The product id is sent as a JSON number.
        QCOMPARE(world_->server.requests.last().body, QByteArray(R"({"product_id":12})"));
        QCOMPARE(screen->snackText(), message);
        QCOMPARE(screen->snackKind(), kind);
        QCOMPARE(world_->log.withPrefix("Renewal error: ").size(), message.isEmpty() ? 1 : 0);
    }

    void subscribeOpensCheckoutWaitsAndReloads() {
        world_->server.setRoute("POST", "/api/subscribe",
                                Route::json("{\"checkout_url\":\"https://pay.example.com/c/1\"}"));
        auto screen = world_->startedDashboard();
        QSignalSpy sheet(screen.get(), &DashboardScreen::plansSheetRequested);
        // _showPlansSheet only emits plansSheetRequested for the view to act on.
        screen->_showPlansSheet();
        QCOMPARE(sheet.size(), 1);

        // The lists are set only after start-up, which loaded none, so a filled product model
        // later proves the reload after checkout.
        world_->setLists(kProducts, kServers, kPlans);
        screen->_subscribe("std_m");
        QVERIFY(screen->isSubscribing());
        // A second call while the first is running is ignored; the single subscribe request
        // counted at the end confirms it.
        screen->_subscribe("prem_m");  // ignored while the first runs
        QTRY_COMPARE(screen->snackText(),
                     QString("Opening Stripe checkout… complete payment then return here."));
        QCOMPARE(world_->launcher->opened, QList<QUrl>{QUrl("https://pay.example.com/c/1")});
        // After opening checkout the screen stays subscribing through a wait, and only then
        // reloads the lists.
        QVERIFY(screen->isSubscribing());
        QVERIFY(screen->products()->rowCount() == 0);  // not before the wait
        QTRY_VERIFY(!screen->isSubscribing());
        QCOMPARE(ids(screen->products()), QList<QVariant>{12});
        QCOMPARE(world_->requestsTo("/api/subscribe"), 1);
    }

    void subscribeFailuresAreShown_data() {
        QTest::addColumn<Route>("reply");
        QTest::addColumn<QString>("message");
        QTest::newRow("service error")
            << Route::json(R"({"error":"Plan closed"})", 400) << "Plan closed";
        // No checkout_url gives a fixed message, a reply that is not JSON gives FormatError, and a
        // non-text error gives TypeError; startsWith allows more text after the message.
        QTest::newRow("no address") << Route::json("{}") << "No checkout URL returned";
        QTest::newRow("reply not JSON")
            << Route{502, {}, "<html>Bad gateway</html>"} << "Error: FormatError";
        QTest::newRow("error not text") << Route::json(R"({"error":5})", 400) << "Error: TypeError";
    }
    void subscribeFailuresAreShown() {
        QFETCH(Route, reply);
        QFETCH(QString, message);
        world_->server.setRoute("POST", "/api/subscribe", reply);
        auto screen = world_->startedDashboard();
        // Product loads from start-up are counted first, so the last check proves that a failure
        // triggers no reload.
        const int loads = world_->requestsTo("/api/products");
        awaitTask(screen->subscribe("std_m"));
        QVERIFY2(screen->snackText().startsWith(message), qPrintable(screen->snackText()));
        QCOMPARE(screen->snackKind(), QString("error"));
        QVERIFY(!screen->isSubscribing());
        QCOMPARE(world_->requestsTo("/api/products"), loads);
        QVERIFY(world_->launcher->opened.isEmpty());
    }

    void flagshipOpensTheSite() {
        auto screen = world_->startedDashboard();
        // _openUrl hands the endpoint's site URL to the launcher, possibly after an event-loop
        // turn, hence the QTRY.
        screen->_openUrl();
        QTRY_COMPARE(world_->launcher->opened, QList<QUrl>{QUrl(endpoints().stayportUrl)});
    }
};

// The tests drive the screen object directly, so no GUI application is created.
QTEST_GUILESS_MAIN(DashboardStateTest)
#include "tst_dashboard_state.moc"
