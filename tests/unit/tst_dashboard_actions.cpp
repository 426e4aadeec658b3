// The dashboard's actions: connect (server key, cache, download, permission path, failures),
// the server picker request, disconnect and sign-out.
#include "core/async.h"
#include "dashboard_world.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>

using namespace norvane;
using namespace norvane::test;

namespace {
// The product every connect starts from: id 7, token tokA, and its own server key "ca", which is
// used unless the picker chooses another.
const QByteArray kProduct = R"({"id":7,"type":"wg","config_token":"tokA","server":"ca"})";
// The tray title while a tunnel is connected; kTitle is the title otherwise.
const QString kConnectedTitle = QStringLiteral("Norvane VPN - Connected");
const QString kTitle = QStringLiteral("Norvane VPN");

// Notes the state of the world at the moment the session token is removed.
class WatchedSecureStore : public MemorySecureStore {
public:
    // The hook runs before the key is removed, so it sees the world just before the session token
    // goes. Other keys pass straight through.
    QCoro::Task<> remove(QString key) override {
        if (key == QLatin1String("jwt_token") && onTokenRemoval) onTokenRemoval();
        co_await MemorySecureStore::remove(key);
    }
    // Empty unless a test sets it; then removing the token calls nothing extra.
    std::function<void()> onTokenRemoval;
};

// A configuration the client's reader takes, told apart by its DNS search domain ("CFG uk" gives
// "CFG-uk"); written in the reader's canonical form, so the tunnel is started with it unchanged.
QString marked(QString marker) {
    // An empty marker stays empty, so a cached "ca=" entry saves empty text. Otherwise, for
    // example, "CACHED default" becomes DNS = CACHED-default.
    if (marker.isEmpty()) return marker;
    return "[Interface]\nPrivateKey = cGfwV8Lqz1giWYGvkAEsAUbtqYRagjSqHHBttM4uUPT=\nDNS = " +
           marker.replace(' ', '-') +
           "\n\n[Peer]\nPublicKey = c2VydmVyc2VydmVyc2VydmVyc2VydmVyc2VydmVyc2U=\n"
           "AllowedIPs = 0.0.0.0/0\n";
}

// A product as the service's list would bring it.
Product productOf(const QByteArray& record) {
    // The record is wrapped in a one-element array for readProducts, with the current UTC time,
    // and its only product is taken.
    return readProducts(QJsonArray{jsonObject(record)}, QDateTime::currentDateTimeUtc()).first();
}

// The config argument of the first "start" request the fake tunnel received. When there was none,
// it gives a text that no expected configuration equals.
QString startedConfig(const FakeTunnelComponent& tunnel) {
    for (const FakeTunnelComponent::Request& request : tunnel.requests) {
        if (request.name == QLatin1String("start")) return request.arguments.value("config");
    }
    return QStringLiteral("(not started)");
}
}  // namespace

// Each test function gets a new world with a listening local server and a started dashboard.
class DashboardActionsTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<DashboardWorld> world_;
    std::unique_ptr<DashboardScreen> screen_;

    // One route per server key (ca, uk, local) on token tokA, each answering 200 with marked("CFG
    // <key>"). A started configuration containing "CFG" therefore came from a download.
    void serveConfigs() {
        for (const char* key : {"ca", "uk", "local"}) {
            world_->server.setRoute("GET", QByteArray("/get-config/tokA?server=") + key,
                                    Route{200, {}, marked(QStringLiteral("CFG ") + key).toUtf8()});
        }
    }
    // Connects product 7 with its own server "ca" and waits until the public address query has
    // answered 198.51.100.7.
    void connectProduct() {
        serveConfigs();
        awaitTask(screen_->toggleVpn(productOf(kProduct), std::nullopt));
        QVERIFY(screen_->isConnected());
        QTRY_COMPARE(screen_->publicIp(), QString("198.51.100.7"));
    }
    // Nothing connected on the screen and nothing remembered in the stored credentials.
    void expectNothingConnected() {
        QVERIFY(screen_->connectedProductId().isNull());
        QVERIFY(screen_->connectedServerKey().isNull());
        QCOMPARE(world_->storedValue("connected_product_id"), std::nullopt);
        QCOMPARE(world_->storedValue("connected_server_key"), std::nullopt);
    }

private slots:
    // Without a listening server no route could answer, so the test stops here.
    void init() {
        world_ = std::make_unique<DashboardWorld>();
        QVERIFY(world_->listening);
        screen_ = world_->startedDashboard();
    }
    // The screen goes first; then every log line of the test is checked for the token text ("tok")
    // or a configuration body ("CFG").
    void cleanup() {
        screen_.reset();
        for (const QString& line : world_->log.lines) {
            QVERIFY2(!line.contains("tok") && !line.contains("CFG"),
                     qPrintable("secret in the log: " + line));
        }
        world_.reset();
    }

    void connects_data() {
        QTest::addColumn<QByteArray>("product");
        QTest::addColumn<QString>("picked");      // empty: no picker choice
        QTest::addColumn<QStringList>("cached");  // "key=text"
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("config");
        const QByteArray noServer = R"({"id":7,"config_token":"tokA"})";
        const QByteArray nullServer = R"({"id":7,"config_token":"tokA","server":null})";
        // The picker's "uk" wins over the product's own "ca".
        QTest::newRow("picker choice first")
            << kProduct << "uk" << QStringList() << "uk" << marked("CFG uk");
        QTest::newRow("then the product's server")
            << kProduct << "" << QStringList() << "ca" << marked("CFG ca");
        // With no server in the record, the key falls back to "local".
        QTest::newRow("else local")
            << noServer << "" << QStringList() << "local" << marked("CFG local");
        QTest::newRow("null server is none")
            << nullServer << "" << QStringList() << "local" << marked("CFG local");
        // The cache under the key is used and the default entry is ignored.
        QTest::newRow("cached under the key")
            << kProduct << "" << QStringList{"ca=CACHED ca", "default=CACHED default"} << "ca"
            << marked("CACHED ca");
        // Only a "default" entry is cached: its text is started, while the key recorded stays
        // "ca".
        QTest::newRow("cached under default only")
            << kProduct << "" << QStringList{"default=CACHED default"} << "ca"
            << marked("CACHED default");
        // Empty cached text counts as no cache, so the configuration is downloaded.
        QTest::newRow("empty cached text is none")
            << kProduct << "" << QStringList{"ca="} << "ca" << marked("CFG ca");
    }
    void connects() {
        QFETCH(QByteArray, product);
        QFETCH(QString, picked);
        QFETCH(QStringList, cached);
        QFETCH(QString, key);
        QFETCH(QString, config);
        serveConfigs();
        for (const QString& entry : cached) {
            // "ca=CACHED ca" is split at '=': the text after it, passed through marked, is saved
            // under the key before it.
            awaitTask(world_->api().saveConfig(7, marked(entry.section('=', 1)),
                                               entry.section('=', 0, 0)));
        }
        // isTogglingChanged fires once when the action begins and once when it ends, so 2 means
        // the connect has run to its end.
        QSignalSpy toggling(screen_.get(), &DashboardScreen::isTogglingChanged);
        // _toggleVpn is not awaited; the QTRY below waits for the action's end.
        if (picked.isEmpty()) {
            screen_->_toggleVpn(productOf(product));
        } else {
            screen_->_toggleVpn(productOf(product), picked);
        }
        QTRY_COMPARE(toggling.size(), 2);
        QVERIFY(!screen_->isToggling());

        QCOMPARE(startedConfig(*world_->tunnel), config);
        // Downloaded configurations carry "CFG" from serveConfigs, while cached ones carry
        // "CACHED".
        const bool downloaded = config.contains("CFG");
        // One download for the chosen key when nothing usable was cached, and none otherwise.
        QCOMPARE(world_->requestsTo("/get-config/tokA?server=" + key.toUtf8()), downloaded ? 1 : 0);
        if (downloaded) {
            // A downloaded configuration is then kept in the cache under the same key.
            QCOMPARE(awaitTask(world_->api().getConfig(7, key)), std::optional<QString>(config));
        }
        QCOMPARE(screen_->connectedProductId(), QVariant(qint64(7)));
        QCOMPARE(screen_->connectedServerKey(), QVariant(key));
        QCOMPARE(world_->storedValue("connected_product_id"), std::optional<QString>("7"));
        QCOMPARE(world_->storedValue("connected_server_key"), std::optional<QString>(key));
        QCOMPARE(world_->tray->title, kConnectedTitle);
        QTRY_COMPARE(screen_->publicIp(), QString("198.51.100.7"));
        QCOMPARE(screen_->vpnStatus(), QString("vpnstage.connected"));
        // A successful connect leaves no snack message.
        QCOMPARE(screen_->snackText(), QString());
    }

    // The public address is asked once the tunnel carries the traffic, after the action has
    // ended: a hanging echo service never holds the buttons.
    void connectFreesTheControlsBeforeTheAddress() {
        serveConfigs();
        // All the times below are read from this one clock, so their differences are comparable.
        QElapsedTimer clock;
        clock.start();
        qint64 startedAt = -1;
        qint64 addressAt = -1;
        QString trayAtEnd;
        // Starts true so that, if publicIpChanged never fires, the check below fails.
        bool togglingAtAddress = true;
        // Overwritten at each stage change, so it holds the time of the last one before the
        // address arrives.
        connect(world_->tunnel, &TunnelComponent::stageChanged, this,
                [&] { startedAt = clock.elapsed(); });
        connect(screen_.get(), &DashboardScreen::publicIpChanged, this, [&] {
            addressAt = clock.elapsed();
            togglingAtAddress = screen_->isToggling();
        });
        // Overwritten at each toggling change, so it ends holding the tray title at the moment the
        // action ended.
        connect(screen_.get(), &DashboardScreen::isTogglingChanged, this,
                [&] { trayAtEnd = world_->tray->title; });
        screen_->_toggleVpn(productOf(kProduct));
        // One start in all shows that the second press changed nothing.
        screen_->_toggleVpn(productOf(kProduct));  // a second press finds the first running
        QTRY_VERIFY(!screen_->isToggling());
        QCOMPARE(world_->tunnel->count("start"), 1);
        QCOMPARE(trayAtEnd, kConnectedTitle);
        QTRY_VERIFY(addressAt >= 0);
        QVERIFY(!togglingAtAddress);
        // The wait is a coarse timer, which Qt lets fire up to 5 % early.
        QVERIFY(addressAt - startedAt >= timings().afterConnectWait.count() * 95 / 100);
    }

    void hangingAddressServiceHoldsNothing() {
        serveConfigs();
        Route hanging{200, {}, "198.51.100.9"};
        // The echo service answers only after three request timeouts, so the query gives up first.
        hanging.delay = timings().requestTimeout * 3;
        world_->server.setRoute("GET", "/ip", hanging);
        screen_->_toggleVpn(productOf(kProduct));
        QTRY_VERIFY(!screen_->isToggling());
        // The connect has already ended with no address shown.
        QCOMPARE(screen_->publicIp(), QString());
        // The query gives up at the request limit and says so.
        QTRY_COMPARE(world_->log.withPrefix("IP fetch error: ").size(), 1);
        QCOMPARE(screen_->publicIp(), QString());
        // A later disconnect is not held either.
        awaitTask(screen_->disconnectVpn());
        // The stop runs even though the address query hangs.
        QCOMPARE(world_->tunnel->count("stop"), 1);
    }

    void productWithoutTokenOnlyShowsAMessage_data() {
        QTest::addColumn<QByteArray>("product");
        // An absent, null or empty token all count as no token.
        QTest::newRow("absent") << QByteArray(R"({"id":7,"server":"ca"})");
        QTest::newRow("null") << QByteArray(R"({"id":7,"config_token":null})");
        QTest::newRow("empty") << QByteArray(R"({"id":7,"config_token":""})");
    }
    void productWithoutTokenOnlyShowsAMessage() {
        QFETCH(QByteArray, product);
        // The request count taken before the action shows that the action makes no request at all.
        const int requests = world_->server.requests.size();
        awaitTask(screen_->toggleVpn(productOf(product), std::nullopt));
        QCOMPARE(screen_->snackText(), QString("No config token for this product. Contact admin."));
        QCOMPARE(screen_->snackKind(), QString("error"));
        QVERIFY(!screen_->isToggling());
        QCOMPARE(world_->tunnel->count("start"), 0);
        QCOMPARE(world_->server.requests.size(), requests);
        expectNothingConnected();
    }

    void failedConnectShowsTheError_data() {
        QTest::addColumn<bool>("downloadFails");
        QTest::addColumn<QString>("message");
        QTest::newRow("download") << true << "VPN error: Exception: Failed to fetch config";
        // The fake's failure text is the part after the first ": ", here "Tunnel Start Refused".
        QTest::newRow("tunnel start") << false << "VPN error: Tunnel Start Refused";
        // Only a refusal of the privilege takes the permission path, whatever a text says.
        QTest::newRow("a failure that speaks of permissions")
            << false << "VPN error: VPN Permissions are not given";
    }
    void failedConnectShowsTheError() {
        QFETCH(bool, downloadFails);
        QFETCH(QString, message);
        if (downloadFails) {
            // A 500 answer from the "ca" route makes the download fail.
            world_->server.setRoute("GET", "/get-config/tokA?server=ca", Route{500, {}, "down"});
        } else {
            serveConfigs();
            world_->tunnel->failures.insert("start", message.section(": ", 1));
        }
        awaitTask(screen_->toggleVpn(productOf(kProduct), std::nullopt));
        // Only the start is compared, so more detail may follow the message.
        QVERIFY2(screen_->snackText().startsWith(message), qPrintable(screen_->snackText()));
        QCOMPARE(screen_->snackKind(), QString("error"));
        QVERIFY(!screen_->isToggling());
        expectNothingConnected();
        QCOMPARE(world_->tray->title, kTitle);
        QCOMPARE(screen_->publicIp(), QString());
    }

    void refusedPermissionLooksAgain_data() {
        QTest::addColumn<QByteArray>("product");
        QTest::addColumn<QString>("stageLater");  // empty: the status query fails
        QTest::addColumn<QVariant>("key");
        QTest::addColumn<QString>("message");
        // Stands for "no key expected"; whether key is null also decides the expected product id
        // and address.
        const QVariant none = QVariant::fromValue(nullptr);
        // The tunnel is found up after the refusal; the recorded key is the product's "ca", not
        // the "uk" picked below.
        QTest::newRow("up after all: the product's server, not the choice")
            << kProduct << "connected" << QVariant("ca") << "";
        QTest::newRow("up after all, product without server")
            << QByteArray(R"({"id":7,"config_token":"tokA"})") << "connected" << QVariant("local")
            << "";
        // Still down: the user is asked to grant the permission.
        QTest::newRow("still down") << kProduct << "disconnected" << none
                                    << "Please grant VPN permission when prompted and try again.";
        // The stage query fails, so nothing is shown and nothing is taken as connected.
        QTest::newRow("status query fails") << kProduct << "" << none << "";
    }
    void refusedPermissionLooksAgain() {
        QFETCH(QByteArray, product);
        QFETCH(QString, stageLater);
        QFETCH(QVariant, key);
        QFETCH(QString, message);
        serveConfigs();
        // The start is refused through refusals, not failures; that is the path where the stage is
        // asked again afterwards.
        world_->tunnel->refusals.insert("start", "VPN Permissions are not given");
        if (stageLater.isEmpty()) {
            world_->tunnel->failures.insert("stage", "component gone");
        } else {
            world_->tunnel->code = stageLater;
        }
        awaitTask(screen_->toggleVpn(productOf(product), QString("uk")));
        QCOMPARE(screen_->snackText(), message);
        QCOMPARE(screen_->connectedServerKey(), key);
        // A null key means no product id either; otherwise the product is 7.
        QCOMPARE(screen_->connectedProductId(), key.isNull() ? key : QVariant(qint64(7)));
        QVERIFY(!screen_->isToggling());
        // An address appears only when the tunnel was found up.
        QTRY_COMPARE(screen_->publicIp(), key.isNull() ? QString() : QString("198.51.100.7"));
        // Nothing is remembered and the tray stays on this path.
        QCOMPARE(world_->storedValue("connected_product_id"), std::nullopt);
        QCOMPARE(world_->tray->title, kTitle);
    }

    void serverPickerOnlyForProductsWithServers_data() {
        QTest::addColumn<QByteArray>("product");
        QTest::addColumn<int>("offered");
        QTest::newRow("no list") << kProduct << 0;
        QTest::newRow("empty list")
            << QByteArray(R"({"id":7,"config_token":"tokA","available_servers":[]})") << 0;
        // The second server has a tier and no name; both count as offered.
        QTest::newRow("two servers")
            << QByteArray(R"({"id":7,"config_token":"tokA","available_servers":[
                   {"server_key":"ca","server_name":"Canada"},
                   {"server_key":"uk","tier":"premium"}]})")
            << 2;
    }
    void serverPickerOnlyForProductsWithServers() {
        QFETCH(QByteArray, product);
        QFETCH(int, offered);
        serveConfigs();
        QSignalSpy picker(screen_.get(), &DashboardScreen::serverPickerRequested);
        // Without servers the product is connected at once, with one start. With servers the
        // request carries the product id and the picker's list is filled, and no start happens.
        screen_->_showServerPicker(productOf(product));
        if (offered == 0) {
            QTRY_VERIFY(!screen_->isToggling());
            QCOMPARE(picker.size(), 0);
            QCOMPARE(world_->tunnel->count("start"), 1);
        } else {
            QCOMPARE(picker.size(), 1);
            // The signal's first argument is the product's id.
            QCOMPARE(picker.first().at(0).toLongLong(), *productOf(product).id);
            QCOMPARE(screen_->pickerServers()->rowCount(), offered);
            QVERIFY(!screen_->isToggling());
            QCOMPARE(world_->tunnel->count("start"), 0);
        }
    }

    void connectingTheConnectedProductDisconnectsIt() {
        connectProduct();
        // Toggling the product that is already connected stops it instead of starting it again.
        awaitTask(screen_->toggleVpn(productOf(kProduct), std::nullopt));
        QCOMPARE(world_->tunnel->count("stop"), 1);
        expectNothingConnected();
        // The tunnel's address went with it; the tray follows the tunnel down.
        QCOMPARE(screen_->publicIp(), QString());
        // The tray title changes after the stop, hence QTRY.
        QTRY_COMPARE(world_->tray->title, kTitle);
        QVERIFY(!screen_->isToggling());
    }

    void disconnectForgetsTheConnection() {
        connectProduct();
        QSignalSpy toggling(screen_.get(), &DashboardScreen::isTogglingChanged);
        awaitTask(screen_->disconnectVpn());
        // Exactly one start and one end of the action.
        QCOMPARE(toggling.size(), 2);
        QVERIFY(!screen_->isToggling());
        QCOMPARE(world_->tunnel->count("stop"), 1);
        expectNothingConnected();
        QCOMPARE(screen_->publicIp(), QString());
        QCOMPARE(world_->tray->title, kTitle);
        QCOMPARE(screen_->vpnStatus(), QString("vpnstage.disconnected"));
    }

    // The status card shows the address the traffic leaves from now, or none: never the
    // address of a tunnel that is gone, however it went.
    void shownAddressIsTheCurrentOne_data() {
        QTest::addColumn<QString>("end");
        QTest::newRow("Disconnect VPN from the tray") << "tray";
        QTest::newRow("dropped: kill switch engaged") << "dropped";
        QTest::newRow("answer to an earlier question") << "late answer";
    }
    void shownAddressIsTheCurrentOne() {
        QFETCH(QString, end);
        connectProduct();
        QVERIFY(screen_->statusCard().ipVisible);
        if (end == "tray") {
            // The tray's own disconnect, not the dashboard's.
            awaitTask(world_->client().tray.disconnectFromTray());
        } else if (end == "dropped") {
            world_->tunnel->report("disconnected");
            QTRY_VERIFY(screen_->killSwitchEngaged());
        } else {
            // The echo service answers only after 100 ms, so the tunnel drops while the question
            // is still open.
            Route slow{200, {{"Content-Type", "text/plain"}}, "198.51.100.8"};
            slow.delay = std::chrono::milliseconds(100);
            world_->server.setRoute("GET", "/ip", slow);
            const int answered = world_->server.answered;
            detach(screen_->_fetchPublicIp());
            world_->tunnel->report("disconnected");
            // The server has sent its answer, but the client may not have handled it yet.
            QTRY_COMPARE(world_->server.answered, answered + 1);
            // The reply has reached the client once a later exchange has run to its end.
            awaitTask(world_->api().getServers());
        }
        // The answer to the earlier question is not shown once that tunnel is gone.
        QCOMPARE(screen_->publicIp(), QString());
        QVERIFY(!screen_->statusCard().ipVisible);
    }

    void failedDisconnectKeepsTheConnection() {
        connectProduct();
        // The stop fails, so the connection, its stored id and the tray title all stay as they
        // were.
        world_->tunnel->failures.insert("stop", "stop refused");
        awaitTask(screen_->disconnectVpn());
        QCOMPARE(screen_->snackText(), QString("Error disconnecting: stop refused"));
        QVERIFY(!screen_->isToggling());
        QCOMPARE(screen_->connectedProductId(), QVariant(qint64(7)));
        QCOMPARE(world_->storedValue("connected_product_id"), std::optional<QString>("7"));
        QCOMPARE(world_->tray->title, kConnectedTitle);
    }

    void signOut_data() {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("stopFails");
        QTest::newRow("connected") << true << false;
        QTest::newRow("not connected") << false << false;
        QTest::newRow("disconnect fails") << true << true;
    }
    // Builds its own world, because the token store must be replaced before the world starts.
    void signOut() {
        QFETCH(bool, connected);
        QFETCH(bool, stopFails);
        // A world whose token store tells when the token goes (the first one ends before: its
        // home and log capture are the process's).
        screen_.reset();
        world_.reset();
        // The lambda installs the watched store in place of the platform's secure store.
        world_ = std::make_unique<DashboardWorld>([](Platform& platform) {
            platform.secureStore = std::make_unique<WatchedSecureStore>();
        });
        QVERIFY(world_->listening);
        // The cast relies on the store that the lambda above installed.
        auto* store = static_cast<WatchedSecureStore*>(world_->store);
        screen_ = world_->startedDashboard();
        awaitTask(world_->api().saveCredential("email", "me@example.com"));
        awaitTask(world_->api().saveCredential("password", "pw-Secret"));
        if (connected) connectProduct();
        // Saved even when not connected, so every row checks that it is gone when the token goes.
        awaitTask(world_->api().saveCredential("connected_product_id", "7"));
        // Stored as the file config_7_ca.conf, whose presence is looked at below.
        awaitTask(world_->api().saveConfig(7, "CFG kept", "ca"));
        if (stopFails) world_->tunnel->failures.insert("stop", "stop refused");

        QElapsedTimer clock;
        clock.start();
        qint64 stoppedAt = -1;
        qint64 tokenRemovedAt = -1;
        bool connectionKeptAtTokenRemoval = true;
        bool configKeptAtTokenRemoval = false;
        QStringList screens;
        QObject scope;  // ends the connections below with this test
        // Overwritten at each stage change; with a connect, the last change before the token goes
        // is the stop.
        connect(world_->tunnel, &TunnelComponent::stageChanged, &scope,
                [&] { stoppedAt = clock.elapsed(); });
        // Looked at on disk: nothing may wait inside these callbacks.
        const QString connectionFile = ApiService::_credFile("connected_product_id");
        const QString configFile = ApiService::_configDir() + "/config_7_ca.conf";
        QVERIFY(QFile::exists(connectionFile) && QFile::exists(configFile));
        // Records the time of token removal and which files still exist at that moment.
        store->onTokenRemoval = [&] {
            tokenRemovedAt = clock.elapsed();
            connectionKeptAtTokenRemoval = QFile::exists(connectionFile);
            configKeptAtTokenRemoval = QFile::exists(configFile);
        };
        // Each screen name gets " (cache kept)" if the configuration file still exists, so a plain
        // "login" means the cache was emptied before navigation.
        connect(&world_->client().navigation, &Navigation::replaceRequested, &scope,
                [&](const QString& s) {
                    screens.append(s + (QFile::exists(configFile) ? " (cache kept)" : ""));
                });

        awaitTask(screen_->logout());
        // A stop happens only in the rows that connected first.
        QCOMPARE(world_->tunnel->count("stop"), connected ? 1 : 0);
        if (connected && !stopFails) {
            // The wait is a coarse timer, which Qt lets fire up to 5 % early.
            QVERIFY(tokenRemovedAt - stoppedAt >= timings().signOutWait.count() * 95 / 100);
        }
        // A failed stop gives one log line, and sign-out goes on regardless: the token is still
        // removed below.
        QCOMPARE(
            world_->log.withPrefix("Disconnect error on logout: "),
            stopFails ? QStringList{"Disconnect error on logout: stop refused"} : QStringList{});
        QVERIFY(tokenRemovedAt >= 0);
        // The stored connection is gone before the token is removed, while the configuration cache
        // is still there until later.
        QVERIFY(!connectionKeptAtTokenRemoval);
        QVERIFY(configKeptAtTokenRemoval);
        QCOMPARE(screens, QStringList{"login"});
        QVERIFY(!store->entries.contains("jwt_token"));
        QCOMPARE(world_->storedValue("connected_server_key"), std::nullopt);
        // Sign-in credentials are kept across sign-out.
        QCOMPARE(world_->storedValue("email"), std::optional<QString>("me@example.com"));
        QCOMPARE(world_->storedValue("password"), std::optional<QString>("pw-Secret"));
    }

    // Removing the token fails: one log line, no screen change, and the cache is kept.
    void signOutStopsWhenTheTokenStays() {
        awaitTask(world_->api().saveConfig(7, marked("CFG kept"), "ca"));
        QSignalSpy screens(&world_->client().navigation, &Navigation::replaceRequested);
        world_->store->failWith = "store locked";
        awaitTask(screen_->logout());
        QCOMPARE(world_->log.withPrefix("Logout error: "),
                 QStringList{"Logout error: store locked"});
        QCOMPARE(screens.size(), 0);
        QCOMPARE(awaitTask(world_->api().getConfig(7, "ca")),
                 std::optional<QString>(marked("CFG kept")));
        // The dashboard that stays takes connects again.
        world_->store->failWith.clear();
        serveConfigs();
        awaitTask(screen_->toggleVpn(productOf(kProduct), std::nullopt));
        QCOMPARE(world_->tunnel->count("start"), 1);
        QVERIFY(screen_->isConnected());
    }

    // Sign-out pressed while a connect runs: the connect ends, then the tunnel is stopped and the
    // cache emptied, so no tunnel, armed monitor, stored connection or configuration stays.
    void signOutDuringAConnectStopsWhatTheConnectStarted() {
        serveConfigs();
        QSignalSpy screens(&world_->client().navigation, &Navigation::replaceRequested);
        screen_->_toggleVpn(productOf(kProduct));
        // The connect is still running when sign-out begins.
        QVERIFY(screen_->isToggling());
        awaitTask(screen_->logout());
        QCOMPARE(world_->tunnel->count("start"), 1);
        // Sign-out waited for the connect to end and then stopped the tunnel it started.
        QCOMPARE(world_->tunnel->count("stop"), 1);
        QVERIFY(!world_->client().vpn._monitoring());
        QCOMPARE(world_->storedValue("connected_product_id"), std::nullopt);
        QCOMPARE(world_->storedValue("connected_server_key"), std::nullopt);
        // The configuration directory holds no file afterwards.
        QVERIFY(QDir(ApiService::_configDir()).entryList(QDir::Files).isEmpty());
        QCOMPARE(screens.size(), 1);
        // A connect pressed once sign-out has begun starts nothing.
        screen_->_toggleVpn(productOf(kProduct));
        QVERIFY(!screen_->isToggling());
    }

    // The monitor engaged the kill switch after the tunnel dropped: the status card says so and
    // its Disconnect lifts the rules.
    void engagedKillSwitchOffersDisconnect() {
        // No Disconnect is offered before any connection exists.
        QVERIFY(!screen_->statusCard().disconnectVisible);
        connectProduct();
        QVERIFY(!screen_->statusCard().killSwitchVisible);
        // The tunnel drops under the monitor, which engages the kill switch.
        world_->tunnel->report("disconnected");
        QTRY_VERIFY(screen_->killSwitchEngaged());
        QVERIFY(world_->client().vpn.killSwitchEngaged());
        // Engaged for real: the block rule went to the rule tool.
        bool blockRuleAdded = false;
        // Each command run through the runner is joined into one line and searched for an "add" of
        // the kill-switch rule.
        for (const QStringList& arguments : world_->runner->argumentLists()) {
            const QString line = arguments.join(' ');
            blockRuleAdded |= line.contains("add") && line.contains("name=NorvaneKillSwitch");
        }
        QVERIFY(blockRuleAdded);
        QCOMPARE(world_->connection().state(), Connection::State::Blocked);
        QCOMPARE(world_->tray->title, QString("Norvane VPN - Kill switch on"));
        const StatusCardView card = screen_->statusCard();
        QVERIFY(card.killSwitchVisible);
        QVERIFY(card.killSwitchText.contains("kill switch is blocking"));
        QVERIFY(card.disconnectVisible);
        QVERIFY(card.disconnectEnabled);
        QCOMPARE(card.heading, QString("Traffic Blocked"));

        // Clears the earlier runs, so that only the disconnect's commands are searched below.
        world_->runner->runs.clear();
        awaitTask(screen_->disconnectVpn());
        QCOMPARE(world_->tunnel->count("stop"), 1);
        bool blockRuleDeleted = false;
        for (const QStringList& arguments : world_->runner->argumentLists()) {
            const QString line = arguments.join(' ');
            blockRuleDeleted |= line.contains("delete") && line.contains("NorvaneKillSwitch");
        }
        QVERIFY(blockRuleDeleted);
        QVERIFY(!screen_->killSwitchEngaged());
        QVERIFY(!screen_->statusCard().killSwitchVisible);
        QVERIFY(!screen_->statusCard().disconnectVisible);
    }

    // The connection outlives the dashboard: the connect pressed there ends, and the sign-out
    // pressed there goes on to stop what the connect started and to end the session. Nothing
    // of the dashboard goes on from there (no screen is replaced), and nothing crashes.
    void actionsAfterTheDashboardIsGoneChangeNothing() {
        serveConfigs();
        QSignalSpy screens(&world_->client().navigation, &Navigation::replaceRequested);
        // A connect and then a sign-out are started, and neither is awaited.
        screen_->_toggleVpn(productOf(kProduct));
        screen_->_logout();
        // The dashboard is destroyed while both actions are still running.
        screen_.reset();
        // The actions go on without it; the session ends once the token is gone.
        QTRY_VERIFY(!world_->store->entries.contains("jwt_token"));
        QCOMPARE(world_->tunnel->count("start"), 1);
        QCOMPARE(world_->tunnel->count("stop"), 1);
        QVERIFY(!world_->client().vpn._monitoring());
        QCOMPARE(world_->storedValue("connected_product_id"), std::nullopt);
        // No screen is replaced, because the dashboard that would ask for it is gone.
        QCOMPARE(screens.size(), 0);
        QCOMPARE(world_->tray->title, kTitle);
    }
};

// Generates a main that runs every private slot of DashboardActionsTest without a GUI application.
QTEST_GUILESS_MAIN(DashboardActionsTest)
#include "tst_dashboard_actions.moc"
