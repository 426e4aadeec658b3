/*
 * Runs the development account service over real HTTP on a loopback port and checks its answers.
 * Before each test function, init builds a new AccountService from the fixture data that
 * initTestCase loaded once, listens on a free port and points a TestHttpClient at it; cleanup
 * tears both down. The tests cover sign-in, bearer routes, listings, WireGuard configuration
 * downloads checked against /admin/peers, checkout, renewal, signup, fault injection through
 * /admin/faults, the request log and data-file validation. Local helpers parse the configuration
 * text, decode and derive Curve25519 keys with libsodium, and collect log messages through a Qt
 * message handler. The demo and bench tests start their own service instances from other data
 * files.
 */
#include <sodium.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "account_service.h"
#include "test_http_client.h"

using namespace devservice;

namespace {

// TEST_DATA_DIR must expand to a string literal so that it joins with the suffix at compile time.
const QString kFixture = QStringLiteral(TEST_DATA_DIR "/service.json");

// "[Section]" and "Key = Value" lines; nothing when any other line appears.
using WireGuardConfig = QMap<QString, QMap<QString, QString>>;
std::optional<WireGuardConfig> parseWireGuardConfig(const QString& text) {
    // Static so each pattern compiles once. \w+ takes letters, digits and underscores, so
    // "[Interface]" matches and "[Inter face]" does not.
    static const QRegularExpression kSection(QStringLiteral("^\\[(\\w+)\\]$"));
    static const QRegularExpression kEntry(QStringLiteral("^(\\w+) = (\\S+)$"));
    WireGuardConfig config;
    QString section;
    // Only '\n' splits lines; blank lines, including the one after a trailing newline, are skipped
    // below.
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.isEmpty()) {
            continue;
        }
        if (const auto match = kSection.match(line); match.hasMatch()) {
            section = match.captured(1);
            // Inserts an empty map so that a header with no entries still shows up in keys();
            // configDownload compares those keys exactly.
            config[section];
        } else if (const auto entry = kEntry.match(line); entry.hasMatch() && !section.isEmpty()) {
            // The !section.isEmpty() test sends an entry that comes before any header to the
            // nullopt branch.
            config[section][entry.captured(1)] = entry.captured(2);
        } else {
            // Any other line fails the whole parse, for example a "# comment" or an entry with
            // extra spaces around '='.
            return std::nullopt;
        }
    }
    return config;
}

// A WireGuard key as its tools write it: 32 bytes in standard base64 with padding.
QByteArray decodeKey(const QString& text) {
    // 32 bytes make 11 base64 groups of 4 characters, so 44 characters including one '=' pad; the
    // unpadded 43-character form is refused here.
    if (text.size() != 44) {
        return {};
    }
    // With AbortOnBase64DecodingErrors, a character outside the alphabet makes the result false
    // instead of being skipped.
    const auto decoded =
        QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Every failure gives an empty array, so callers that compare the size with 32 see a bad key
    // as size 0.
    return decoded && decoded.decoded.size() == 32 ? decoded.decoded : QByteArray();
}

// Multiplies the X25519 base point by the given 32-byte private key and returns the 32-byte public
// key as 44 characters of padded base64, the same form that decodeKey accepts.
QString publicKeyOf(const QByteArray& privateKey) {
    QByteArray pub(crypto_scalarmult_BYTES, '\0');
    crypto_scalarmult_base(reinterpret_cast<unsigned char*>(pub.data()),
                           reinterpret_cast<const unsigned char*>(privateKey.constData()));
    return QString::fromLatin1(pub.toBase64());
}

// A reply without a "products" array gives an empty list. An id that is missing or not a number
// becomes 0 through toInteger.
QList<qint64> productIds(const HttpResult& result) {
    QList<qint64> ids;
    for (const QJsonValue& product : result.json().value(QLatin1String("products")).toArray()) {
        ids.append(product.toObject().value(QLatin1String("id")).toInteger());
    }
    return ids;
}

// Global because a QtMessageHandler is a plain function pointer and cannot carry state of its own.
QStringList g_logLines;
// Keeps only the message text. Type and context are dropped, and every message logged while the
// handler is installed is collected, not only request lines.
void captureLog(QtMsgType, const QMessageLogContext&, const QString& message) {
    g_logLines.append(message);
}

}  // namespace

// The tests share one service per test function; the bench service is the only one that lives
// across tests.
class TestDevAccountService : public QObject {
    Q_OBJECT

private slots:
    // initTestCase runs once, init before each test function and cleanup after it.
    void initTestCase();
    void init();
    void cleanup();

    // Each _data slot fills a table, and QtTest runs the matching slot once per row, reading the
    // row's columns with QFETCH.
    void signIn_data();
    void signIn();
    void bearerRoutesRefuseMissingOrUnknownTokens_data();
    void bearerRoutesRefuseMissingOrUnknownTokens();
    void malformedBodiesAreRefused_data();
    void malformedBodiesAreRefused();
    void listsShowTheSignedInAccount();
    void changePasswordReplacesATemporaryOne();
    void configDownload_data();
    void configDownload();
    void checkoutAddsThePlansProduct();
    void renewal_data();
    void renewal();
    void ipEchoesTheCaller();
    void signupCreatesAnAccount();
    void faultsShapeTheAnswer_data();
    void faultsShapeTheAnswer();
    void faultCloseEarlyAnswersNothing();
    void faultDelayHoldsTheAnswer();
    void faultsRunOutAndClear();
    void invalidFaultsAreRefused_data();
    void invalidFaultsAreRefused();
    void adminAnswersLoopbackOnly_data();
    void adminAnswersLoopbackOnly();
    void requestLogHidesSecrets();
    void badDataIsNamed_data();
    void badDataIsNamed();
    void fullTunnelSubnetIsReported();
    void demoAccountsSignIn_data();
    void demoAccountsSignIn();
    void benchAccountsServeTheirProducts_data();
    void benchAccountsServeTheirProducts();

private:
    ServiceData m_fixture;  // loaded once: hashing its plain passwords is deliberately slow
    // Rebuilt by init, so each test starts from the fixture with no sessions, purchases or faults
    // from an earlier test.
    std::unique_ptr<AccountService> m_service;
    // The generated accounts of scripts/bench, made by the first test that needs them.
    QTemporaryDir m_benchDir;
    // Built lazily by the first bench row and then reused by the later rows, so the generator
    // script runs at most once per run; m_benchDir owns the file it writes.
    std::unique_ptr<AccountService> m_bench;
    // Set together with m_bench and valid only once m_bench exists.
    QString m_benchBase;
    // Depends on m_base, so init creates it last and cleanup destroys it first.
    std::unique_ptr<TestHttpClient> m_http;
    QString m_base;
};

// Each init builds its service from this same value, so the slow password hashing happens only
// here.
void TestDevAccountService::initTestCase() { m_fixture = ServiceData::fromFile(kFixture); }

void TestDevAccountService::init() {
    m_service = std::make_unique<AccountService>(m_fixture);
    // Port 0 lets the system choose a free port; a result of 0 counts as a failure.
    const quint16 port = m_service->listen(QHostAddress::LocalHost, 0);
    // A failed check in init skips the test function that was about to run.
    QVERIFY(port != 0);
    // The literal IPv4 address matches the LocalHost listener, and ipEchoesTheCaller expects
    // exactly 127.0.0.1.
    m_base = QStringLiteral("http://127.0.0.1:%1").arg(port);
    m_http = std::make_unique<TestHttpClient>(m_base);
}

void TestDevAccountService::cleanup() {
    // The client goes first, while the service it talks to still exists.
    m_http.reset();
    m_service.reset();
}

void TestDevAccountService::signIn_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("status");
    // QVariant(false) is not null, so a temporary-password row still expects a token and only the
    // flag differs.
    QTest::addColumn<QVariant>("passwordChanged");  // null: no token expected

    QTest::newRow("permanent password") << "perm@example.com"
                                        << "correct-horse" << 200 << QVariant(true);
    QTest::newRow("temporary password") << "temp@example.com"
                                        << "temporary-1" << 200 << QVariant(false);
    // Only the e-mail's letter case changes, so e-mail lookup must ignore case.
    QTest::newRow("e-mail in another case") << "Perm@Example.COM"
                                            << "correct-horse" << 200 << QVariant(true);
    // The only difference is a trailing space, so passwords must match exactly and are not
    // trimmed.
    QTest::newRow("wrong password") << "perm@example.com"
                                    << "correct-horse " << 401 << QVariant();
    // A valid password of one account must not open another account.
    QTest::newRow("another account's password") << "temp@example.com"
                                                << "correct-horse" << 401 << QVariant();
    QTest::newRow("unknown e-mail") << "nobody@example.com"
                                    << "correct-horse" << 401 << QVariant();
    // Empty fields get the same 401 and message as bad credentials, not a 400.
    QTest::newRow("empty fields") << ""
                                  << "" << 401 << QVariant();
}

void TestDevAccountService::signIn() {
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(int, status);
    QFETCH(QVariant, passwordChanged);

    const HttpResult result =
        m_http->post("/api/login", {{"email", email}, {"password", password}});
    QCOMPARE(result.status, status);
    // The JSON content type is required on failures as well as on successes.
    QCOMPARE(result.contentType, QByteArray("application/json"));
    const QJsonObject reply = result.json();
    // Failure rows must carry no token and the one fixed message, which does not say whether the
    // e-mail or the password was wrong.
    if (passwordChanged.isNull()) {
        QVERIFY(!reply.contains("token"));
        QCOMPARE(reply.value("error").toString(), QStringLiteral("Invalid email or password"));
        return;
    }
    const QString token = reply.value("token").toString();
    // At least 40 characters from the URL-safe base64 alphabet, with no padding and no other
    // characters.
    QVERIFY(QRegularExpression("^[A-Za-z0-9_-]{40,}$").match(token).hasMatch());
    // Compares JSON booleans, so a reply of 0 or 1 instead of false or true fails.
    QCOMPARE(reply.value("password_changed"), QJsonValue(passwordChanged.toBool()));
    // Two sign-ins get two different sessions.
    QVERIFY(m_http->signIn(email, password) != token.toLatin1());
}

void TestDevAccountService::bearerRoutesRefuseMissingOrUnknownTokens_data() {
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("authorization");  // "{token}" stands for a live session token

    // Six routes times four header cases below give 24 rows.
    const QList<QPair<QByteArray, QString>> routes = {
        {"POST", "/api/change-password"}, {"GET", "/api/products"},
        {"GET", "/api/servers"},          {"GET", "/api/plans"},
        {"POST", "/api/subscribe"},       {"POST", "/api/renew-request"},
    };
    // The live-token case sends a real token without the "Bearer " prefix, so the scheme itself
    // must be required.
    const QList<QPair<const char*, QByteArray>> headers = {
        {"no header", ""},
        {"the text null", "Bearer null"},
        {"unknown token", "Bearer bm90LWEtc2Vzc2lvbi10b2tlbi1hdC1hbGwtMDEyMzQ1Njc"},
        {"live token without the Bearer scheme", "{token}"},
    };
    for (const auto& [method, path] : routes) {
        for (const auto& [name, authorization] : headers) {
            // Row names read like "GET /api/products, no header".
            QTest::addRow("%s %s, %s", method.constData(), qPrintable(path), name)
                << method << path << authorization;
        }
    }
}

void TestDevAccountService::bearerRoutesRefuseMissingOrUnknownTokens() {
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QByteArray, authorization);

    // Signs in on every row, even when there is no placeholder to replace, so a live session
    // always exists while the bad header is tried.
    authorization.replace("{token}", m_http->signIn("perm@example.com", "correct-horse"));
    // One body holds the fields of every POST route, so if the token were accepted the body would
    // pass and the answer would not be 401. The 401 must therefore come from the token check.
    const QByteArray body = method == "POST" ? R"({"plan_key":"basic","product_id":3,
        "new_password":"long-enough-1"})"
                                             : "";
    const HttpResult result = m_http->send(method, path, body, authorization);
    QCOMPARE(result.status, 401);
    QVERIFY(result.json().value("error").isString());
}

// Five paths times two bodies give 10 rows: a form-encoded body and a JSON array, and neither is a
// JSON object.
void TestDevAccountService::malformedBodiesAreRefused_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QByteArray>("body");

    for (const char* path : {"/api/login", "/api/change-password", "/api/subscribe",
                             "/api/renew-request", "/admin/faults"}) {
        QTest::addRow("%s, not JSON", path) << path << QByteArray("email=a&password=b");
        QTest::addRow("%s, a JSON list", path) << path << QByteArray("[]");
    }
}

void TestDevAccountService::malformedBodiesAreRefused() {
    QFETCH(QString, path);
    QFETCH(QByteArray, body);

    // A valid token goes with every request so that a 400 can only come from the body check and
    // not from a 401 for missing credentials.
    const QByteArray token = m_http->signIn("perm@example.com", "correct-horse");
    const HttpResult result = m_http->send("POST", path, body, TestHttpClient::bearer(token));
    QCOMPARE(result.status, 400);
    QVERIFY(!result.json().value("error").toString().isEmpty());
}

void TestDevAccountService::listsShowTheSignedInAccount() {
    // The fixture gives perm products 1, 2 and 3, temp product 4 and empty none; the three
    // sessions run at the same time.
    const QByteArray perm = m_http->signIn("perm@example.com", "correct-horse");
    const QByteArray temp = m_http->signIn("temp@example.com", "temporary-1");
    const QByteArray empty = m_http->signIn("empty@example.com", "nothing-here");

    const HttpResult products = m_http->get("/api/products", perm);
    QCOMPARE(products.status, 200);
    QCOMPARE(productIds(products), (QList<qint64>{1, 2, 3}));
    QCOMPARE(productIds(m_http->get("/api/products", temp)), QList<qint64>{4});
    // An account with no products must still get an empty "products" array, not a missing key or
    // null.
    const QJsonObject none = m_http->get("/api/products", empty).json();
    QVERIFY(none.value("products").isArray());
    QVERIFY(none.value("products").toArray().isEmpty());

    const QJsonArray list = products.json().value("products").toArray();
    const QJsonObject twoServers = list[0].toObject();
    // Server keys of the product are expanded into objects with key, name and tier, in the order
    // of the fixture. The non-ASCII name must survive the trip through JSON.
    QCOMPARE(
        twoServers.value("available_servers").toArray(),
        (QJsonArray{
            QJsonObject{{"server_key", "alpha"}, {"server_name", "Alpha"}, {"tier", "standard"}},
            QJsonObject{{"server_key", "beta"}, {"server_name", "Bêta"}, {"tier", "premium"}},
        }));
    QCOMPARE(twoServers.value("days_remaining"), QJsonValue(10));
    const QDateTime expiry =
        QDateTime::fromString(twoServers.value("expiry_date").toString(), Qt::ISODate);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Accepts any expiry from just over nine to ten days ahead. `now` is read after the reply, so
    // an expiry set ten days after an earlier moment still falls at or before now.addDays(10).
    QVERIFY(expiry > now.addDays(9) && expiry <= now.addDays(10));
    // Only days_remaining is sent; no second field with the same meaning appears.
    QVERIFY(!twoServers.contains("expires_in_days"));

    // Keys the data file gives pass through as they are; absent ones stay absent.
    const QJsonObject router = list[1].toObject();
    QCOMPARE(router.value("product_type"), QJsonValue("router"));
    QVERIFY(!router.contains("type"));
    // The date string stays as the data file gave it, and no days_remaining is added for this
    // product even though it has an expiry date.
    QCOMPARE(router.value("expiry_date"), QJsonValue("2099-01-01"));
    QVERIFY(!router.contains("days_remaining"));
    QVERIFY(!router.contains("available_servers"));

    // Servers are listed with key and name; tunnel_subnet and dns stay out of this reply.
    const QJsonArray servers = m_http->get("/api/servers", perm).json().value("servers").toArray();
    QCOMPARE(servers.size(), 2);
    QCOMPARE(servers[1].toObject().value("key"), QJsonValue("beta"));
    QCOMPARE(servers[1].toObject().value("name"), QJsonValue("Bêta"));
    QVERIFY(!servers[1].toObject().contains("tunnel_subnet"));
    QVERIFY(!servers[1].toObject().contains("dns"));

    const QJsonArray plans = m_http->get("/api/plans", perm).json().value("plans").toArray();
    QCOMPARE(plans.size(), 2);
    const QJsonObject basic = plans[0].toObject();
    QCOMPARE(basic.value("plan_key"), QJsonValue("basic"));
    QCOMPARE(basic.value("has_trial"), QJsonValue(true));
    QCOMPARE(basic.value("trial_days"), QJsonValue(3));
    // The amount is a plain JSON number, 4.5, not a string.
    QCOMPARE(basic.value("amounts"), QJsonValue(4.5));
    // Plans are listed without the product they create.
    QVERIFY(!basic.contains("product"));
}

void TestDevAccountService::changePasswordReplacesATemporaryOne() {
    const QByteArray token = m_http->signIn("temp@example.com", "temporary-1");

    // Seven characters is refused.
    const HttpResult tooShort =
        m_http->post("/api/change-password", {{"new_password", "1234567"}}, token);
    // The refusal comes as "success": false with a message; its HTTP status is not checked here.
    QCOMPARE(tooShort.json().value("success"), QJsonValue(false));
    QVERIFY(!tooShort.json().value("error").toString().isEmpty());

    const HttpResult changed =
        m_http->post("/api/change-password", {{"new_password", "a-new-secret"}}, token);
    QCOMPARE(changed.status, 200);
    // Success is exactly {"success": true}, with no other keys.
    QCOMPARE(changed.json(), (QJsonObject{{"success", true}}));

    // The temporary password stops working once it has been replaced.
    QCOMPARE(
        m_http->post("/api/login", {{"email", "temp@example.com"}, {"password", "temporary-1"}})
            .status,
        401);
    const QJsonObject again =
        m_http->post("/api/login", {{"email", "temp@example.com"}, {"password", "a-new-secret"}})
            .json();
    QVERIFY(again.contains("token"));
    // After the change, sign-in reports the password as changed.
    QCOMPARE(again.value("password_changed"), QJsonValue(true));
}

void TestDevAccountService::configDownload_data() {
    QTest::addColumn<QString>("path");
    // The server column names the server whose configuration and /admin/peers entry the row
    // expects.
    QTest::addColumn<QString>("server");  // empty: 404 expected

    QTest::newRow("chosen standard server") << "/get-config/token-two-servers?server=alpha"
                                            << "alpha";
    QTest::newRow("chosen premium server") << "/get-config/token-two-servers?server=beta"
                                           << "beta";
    // With no ?server, and likewise with server=default in the next row, the product's own server,
    // alpha, is used.
    QTest::newRow("no key: the product's server") << "/get-config/token-two-servers"
                                                  << "alpha";
    QTest::newRow("key default: the product's server")
        << "/get-config/token-two-servers?server=default"
        << "alpha";
    // A product with no server list is served from its single configured server, beta.
    QTest::newRow("product without a server list") << "/get-config/token-no-servers"
                                                   << "beta";
    QTest::newRow("unknown token") << "/get-config/no-such-token"
                                   << "";
    QTest::newRow("empty token") << "/get-config/"
                                 << "";
    QTest::newRow("unknown server key") << "/get-config/token-two-servers?server=gamma"
                                        << "";
    // The product exists, but beta is not among its servers, so the answer is 404 as for unknown
    // tokens.
    QTest::newRow("server the product does not offer") << "/get-config/token-expired?server=beta"
                                                       << "";
}

void TestDevAccountService::configDownload() {
    QFETCH(QString, path);
    QFETCH(QString, server);

    const HttpResult result = m_http->get(path);
    // Error rows must still answer JSON with an "error" string.
    if (server.isEmpty()) {
        QCOMPARE(result.status, 404);
        QVERIFY(result.json().value("error").isString());
        return;
    }
    QCOMPARE(result.status, 200);
    QCOMPARE(result.contentType, QByteArray("text/plain; charset=utf-8"));
    const std::optional<WireGuardConfig> config = parseWireGuardConfig(result.body);
    // Prints the body when it does not parse, so the failing text shows in the log.
    QVERIFY2(config, result.body.constData());
    // QMap keys come back sorted, so the lists compared here are in alphabetical order, not file
    // order; the check also means no other section or key is present.
    QCOMPARE(config->keys(), (QStringList{"Interface", "Peer"}));
    const auto& interface = (*config)["Interface"];
    const auto& peer = (*config)["Peer"];
    QCOMPARE(interface.keys(), (QStringList{"Address", "DNS", "PrivateKey"}));
    QCOMPARE(peer.keys(),
             (QStringList{"AllowedIPs", "Endpoint", "PersistentKeepalive", "PublicKey"}));

    const QByteArray privateKey = decodeKey(interface["PrivateKey"]);
    // QCOMPARE returns on failure, so the byte indexing below never runs on an empty array from a
    // bad key.
    QCOMPARE(privateKey.size(), 32);
    QCOMPARE(privateKey[0] & 7, 0);  // clamped as WireGuard does
    // Top bit cleared and the next bit set: (byte & 0xC0) must be 0x40. A signed char with the top
    // bit set gives 0x80 after the mask, and a byte below 0x40 gives 0.
    QCOMPARE(privateKey[31] & 0xC0, 0x40);
    QCOMPARE(decodeKey(peer["PublicKey"]).size(), 32);
    // Routes all IPv4 traffic through the tunnel.
    QCOMPARE(peer["AllowedIPs"], QStringLiteral("0.0.0.0/0"));

    // The lab configures the server side from /admin/peers: both sides must agree.
    const QJsonObject side =
        m_http->get("/admin/peers").json().value("servers").toObject().value(server).toObject();
    QCOMPARE(peer["PublicKey"], side.value("public_key").toString());
    // The server's own key pair must be consistent: its private key must give its published public
    // key.
    QCOMPARE(publicKeyOf(decodeKey(side.value("private_key").toString())),
             side.value("public_key").toString());
    QCOMPARE(peer["Endpoint"], server == "alpha" ? QStringLiteral("192.0.2.1:51820")
                                                 : QStringLiteral("192.0.2.2:51821"));
    // The listen port must equal the port of the endpoint that the client is given.
    QCOMPARE(side.value("listen_port").toInt(), server == "alpha" ? 51820 : 51821);
    QCOMPARE(interface["DNS"],
             server == "alpha" ? QStringLiteral("198.51.100.1") : QStringLiteral("198.51.100.53"));
    // The client's public key is worked out from the configuration's private key, so it matches
    // what the service registered for this client.
    const QString clientPublicKey = publicKeyOf(privateKey);
    const QString address = interface["Address"].section(QLatin1Char('/'), 0, 0);
    const QJsonArray peers = side.value("peers").toArray();
    // A single peer entry must hold both the client's key and its address, not two different
    // entries.
    QVERIFY(std::any_of(peers.begin(), peers.end(), [&](const QJsonValue& entry) {
        return entry.toObject().value("public_key").toString() == clientPublicKey &&
               entry.toObject().value("address").toString() == address;
    }));
    // The client's address must lie in the subnet the server side declares as its own address.
    QVERIFY(QHostAddress(address).isInSubnet(
        QHostAddress::parseSubnet(side.value("address").toString())));

    // The same pair answers the same configuration again.
    QCOMPARE(m_http->get(path).body, result.body);
}

void TestDevAccountService::checkoutAddsThePlansProduct() {
    const QByteArray token = m_http->signIn("perm@example.com", "correct-horse");

    // An unknown plan key is refused with 400 before any checkout is created.
    const HttpResult unknown = m_http->post("/api/subscribe", {{"plan_key", "gold"}}, token);
    QCOMPARE(unknown.status, 400);
    QVERIFY(unknown.json().value("error").isString());

    const QJsonObject started =
        m_http->post("/api/subscribe", {{"plan_key", "basic"}}, token).json();
    QCOMPARE(started.value("has_trial"), QJsonValue(true));
    QCOMPARE(started.value("trial_days"), QJsonValue(3));
    const QString url = started.value("checkout_url").toString();
    // The checkout URL is absolute and built on the same host and port the client used.
    QVERIFY2(url.startsWith(m_base + "/checkout/"), qPrintable(url));
    // Only the path is kept, since the client takes paths relative to m_base.
    const QString path = QUrl(url).path();

    const HttpResult page = m_http->get(path);
    QCOMPARE(page.status, 200);
    QVERIFY(page.contentType.startsWith("text/html"));
    QVERIFY(page.body.contains("<form method=\"post\""));
    // Viewing the checkout page does not buy anything; the account still has three products.
    QCOMPARE(productIds(m_http->get("/api/products", token)).size(), 3);

    // Posting to the checkout path counts as paying, and the empty body is enough.
    QCOMPARE(m_http->send("POST", path, {}).status, 200);
    const QJsonArray products =
        m_http->get("/api/products", token).json().value("products").toArray();
    QCOMPARE(products.size(), 4);
    // The new product is appended after the existing ones.
    const QJsonObject added = products.last().toObject();
    QCOMPARE(added.value("type"), QJsonValue("wg"));
    QCOMPARE(added.value("is_active"), QJsonValue(true));
    // A new trial product starts with the plan's trial length, 3 days.
    QCOMPARE(added.value("days_remaining"), QJsonValue(3));
    QCOMPARE(added.value("available_servers").toArray().size(), 2);
    const QString configToken = added.value("config_token").toString();
    QVERIFY(!configToken.isEmpty());
    // The new product's token serves a configuration at once, here for the premium server.
    QCOMPARE(m_http->get("/get-config/" + configToken + "?server=beta").status, 200);

    // Paying twice adds nothing; a made-up checkout does not exist.
    QCOMPARE(m_http->send("POST", path, {}).status, 200);
    QCOMPARE(productIds(m_http->get("/api/products", token)).size(), 4);
    // An unknown checkout id gives 404 rather than creating a product.
    QCOMPARE(m_http->send("POST", "/checkout/made-up", {}).status, 404);
}

void TestDevAccountService::renewal_data() {
    QTest::addColumn<QJsonValue>("productId");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("replyKey");

    // The ids belong to perm's fixture products: 3 has expired and 1 is still running.
    QTest::newRow("expired product") << QJsonValue(3) << 200 << "message";
    QTest::newRow("product still running") << QJsonValue(1) << 400 << "error";
    // Product 4 belongs to temp and gets the same 404 as an id that does not exist.
    QTest::newRow("expired product of another account") << QJsonValue(4) << 404 << "error";
    QTest::newRow("unknown product") << QJsonValue(999) << 404 << "error";
    // A numeric id sent as a JSON string is refused with 400 and not converted.
    QTest::newRow("id sent as text") << QJsonValue("3") << 400 << "error";
}

void TestDevAccountService::renewal() {
    QFETCH(QJsonValue, productId);
    QFETCH(int, status);
    QFETCH(QString, replyKey);

    const QByteArray token = m_http->signIn("perm@example.com", "correct-horse");
    const HttpResult result =
        m_http->post("/api/renew-request", {{"product_id", productId}}, token);
    QCOMPARE(result.status, status);
    // The reply holds exactly one key: "message" on success, "error" otherwise.
    QCOMPARE(result.json().keys(), QStringList{replyKey});
    QVERIFY(!result.json().value(replyKey).toString().isEmpty());
}

void TestDevAccountService::ipEchoesTheCaller() {
    const HttpResult result = m_http->get("/ip");
    QCOMPARE(result.status, 200);
    QCOMPARE(result.contentType, QByteArray("text/plain; charset=utf-8"));
    // The body is the caller's address plus a newline, and the client always connects from
    // 127.0.0.1.
    QCOMPARE(result.body, QByteArray("127.0.0.1\n"));
}

void TestDevAccountService::signupCreatesAnAccount() {
    const HttpResult page = m_http->get("/signup");
    QCOMPARE(page.status, 200);
    QVERIFY(page.body.contains("name=\"password\""));

    // Form encoding turns %40 into '@' and '+' into a space, which is why the sign-in below uses
    // "long enough pw".
    const QByteArray form = "email=fresh%40example.com&password=long+enough+pw";
    const QByteArray formType = "application/x-www-form-urlencoded";
    QCOMPARE(m_http->send("POST", "/signup", form, {}, formType).status, 200);
    const QByteArray token = m_http->signIn("fresh@example.com", "long enough pw");
    QVERIFY(!token.isEmpty());
    // A new account starts with no products.
    QCOMPARE(productIds(m_http->get("/api/products", token)), QList<qint64>{});

    // Sending the same form again is refused because the e-mail is taken.
    QCOMPARE(m_http->send("POST", "/signup", form, {}, formType).status, 400);
    // The five-character password "short" is refused.
    QCOMPARE(m_http->send("POST", "/signup", "email=x%40example.com&password=short", {}, formType)
                 .status,
             400);
}

void TestDevAccountService::faultsShapeTheAnswer_data() {
    QTest::addColumn<QByteArray>("fault");
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("contentType");  // "-": no Content-Type header at all
    QTest::addColumn<QByteArray>("bodyStart");

    // Only the status changes; the route's own body and type still come through.
    QTest::newRow("status override keeps the body")
        << QByteArray(R"({"route": "/ip", "status": 503})") << "/ip" << 503
        << QByteArray("text/plain; charset=utf-8") << QByteArray("127.0.0.1\n");
    // html_error without a status answers 502 with an HTML page.
    QTest::newRow("HTML error page")
        << QByteArray(R"({"route": "/ip", "html_error": true})") << "/ip" << 502
        << QByteArray("text/html; charset=utf-8") << QByteArray("<!DOCTYPE html>");
    // An explicit status takes the place of the 502 default, even 200.
    QTest::newRow("HTML error page with a chosen status")
        << QByteArray(R"({"route": "/api/plans", "html_error": true, "status": 200})")
        << "/api/plans" << 200 << QByteArray("text/html; charset=utf-8")
        << QByteArray("<!DOCTYPE html>");
    // The é must arrive as the single byte 0xE9. The literal is split because a hex escape would
    // also consume the following 'a', which is a hex digit.
    QTest::newRow("body encoded in the declared Latin-1")
        << QByteArray(R"({"route": "/ip", "content_type": "text/plain; charset=latin1",)"
                      R"( "body": "Montréal"})")
        << "/ip" << 200 << QByteArray("text/plain; charset=latin1")
        << QByteArray(
               "Montr\xe9"
               "al");
    // No token is sent, so /api/plans keeps its own 401 status; the fault replaces only the body
    // and its type, and the body goes out as UTF-8 bytes.
    QTest::newRow("UTF-8 body declared as plain text without charset")
        << QByteArray(R"({"route": "/api/plans", "content_type": "text/plain",)"
                      R"( "body": "{\"plans\": [{\"label\": \"Été\"}]}"})")
        << "/api/plans" << 401 << QByteArray("text/plain")
        << QByteArray("{\"plans\": [{\"label\": \"\xc3\x89t\xc3\xa9\"}]}");
    // An empty content_type removes the header completely.
    QTest::newRow("no Content-Type at all")
        << QByteArray(R"({"route": "/ip", "content_type": ""})") << "/ip" << 200 << QByteArray("-")
        << QByteArray("127.0.0.1\n");
    // A fault route matches by prefix, so "/get-config" covers every token path below it while the
    // body is still the configuration.
    QTest::newRow("route prefix covers every token")
        << QByteArray(R"({"route": "/get-config", "status": 500})")
        << "/get-config/token-two-servers" << 500 << QByteArray("text/plain; charset=utf-8")
        << QByteArray("[Interface]");
    QTest::newRow("other routes are untouched")
        << QByteArray(R"({"route": "/api/plans", "status": 500})") << "/ip" << 200
        << QByteArray("text/plain; charset=utf-8") << QByteArray("127.0.0.1\n");
}

void TestDevAccountService::faultsShapeTheAnswer() {
    QFETCH(QByteArray, fault);
    QFETCH(QString, path);
    QFETCH(int, status);
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, bodyStart);

    // Faults are installed through the same client with no token; the admin routes answer it
    // because it connects from loopback.
    QCOMPARE(m_http->send("POST", "/admin/faults", fault).status, 200);
    const HttpResult result = m_http->get(path);
    QCOMPARE(result.status, status);
    if (contentType == "-") {
        QVERIFY(!result.hasContentType);
    } else {
        QCOMPARE(result.contentType, contentType);
    }
    QVERIFY2(result.body.startsWith(bodyStart), result.body.constData());
}

void TestDevAccountService::faultCloseEarlyAnswersNothing() {
    QCOMPARE(m_http
                 ->send("POST", "/admin/faults", R"({"route": "/api/login",
        "close_early": true})")
                 .status,
             200);
    const HttpResult result =
        m_http->post("/api/login", {{"email", "perm@example.com"}, {"password", "correct-horse"}});
    // The connection is closed with no response at all, so there is no HTTP status and the client
    // reports status 0.
    QCOMPARE(result.error, QNetworkReply::RemoteHostClosedError);
    QCOMPARE(result.status, 0);
}

void TestDevAccountService::faultDelayHoldsTheAnswer() {
    constexpr int kDelayMs = 250;
    QCOMPARE(
        m_http
            ->send("POST", "/admin/faults",
                   QStringLiteral(R"({"route": "/ip", "delay_ms": %1})").arg(kDelayMs).toUtf8())
            .status,
        200);
    QElapsedTimer clock;
    clock.start();
    const HttpResult result = m_http->get("/ip");
    // The answer may not come before the delay has passed; after that it is unchanged.
    QVERIFY(clock.elapsed() >= kDelayMs);
    QCOMPARE(result.status, 200);
    QCOMPARE(result.body, QByteArray("127.0.0.1\n"));
}

void TestDevAccountService::faultsRunOutAndClear() {
    // times 2 means exactly two answers are affected; the third is normal again.
    m_http->send("POST", "/admin/faults", R"({"route": "/ip", "status": 500, "times": 2})");
    QCOMPARE(m_http->get("/ip").status, 500);
    QCOMPARE(m_http->get("/ip").status, 500);
    QCOMPARE(m_http->get("/ip").status, 200);

    // A fault on "/" hits every route except the admin ones, so it can still be cleared.
    m_http->send("POST", "/admin/faults", R"({"route": "/", "status": 500})");
    QCOMPARE(m_http->get("/ip").status, 500);
    // The "/ip" fault has run out and is no longer listed; only the "/" fault remains.
    const QJsonArray listed = m_http->get("/admin/faults").json().value("faults").toArray();
    QCOMPARE(listed.size(), 1);
    QCOMPARE(listed[0].toObject().value("route"), QJsonValue("/"));
    // DELETE clears every installed fault at once.
    QCOMPARE(m_http->send("DELETE", "/admin/faults", {}).status, 200);
    QCOMPARE(m_http->get("/ip").status, 200);
}

void TestDevAccountService::invalidFaultsAreRefused_data() {
    QTest::addColumn<QByteArray>("fault");
    QTest::newRow("no route") << QByteArray(R"({"status": 500})");
    QTest::newRow("route without slash") << QByteArray(R"({"route": "ip"})");
    // 42 is refused as a status.
    QTest::newRow("status out of range") << QByteArray(R"({"route": "/ip", "status": 42})");
    QTest::newRow("negative delay") << QByteArray(R"({"route": "/ip", "delay_ms": -5})");
    // Flags must be JSON booleans; the text "yes" is refused.
    QTest::newRow("flag as text") << QByteArray(R"({"route": "/ip", "close_early": "yes"})");
    // A count of zero is refused rather than read as no limit.
    QTest::newRow("zero times") << QByteArray(R"({"route": "/ip", "times": 0})");
}

void TestDevAccountService::invalidFaultsAreRefused() {
    QFETCH(QByteArray, fault);
    const HttpResult result = m_http->send("POST", "/admin/faults", fault);
    QCOMPARE(result.status, 400);
    QVERIFY(!result.json().value("error").toString().isEmpty());
    // A refused fault must leave nothing behind: /ip still answers normally.
    QCOMPARE(m_http->get("/ip").status, 200);
}

void TestDevAccountService::adminAnswersLoopbackOnly_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("loopback");
    QTest::newRow("IPv4 loopback") << "127.0.0.1" << true;
    // Every address in 127/8 counts as loopback, not only 127.0.0.1.
    QTest::newRow("elsewhere in 127/8") << "127.9.8.7" << true;
    QTest::newRow("IPv6 loopback") << "::1" << true;
    // IPv4-mapped IPv6 forms are judged by the IPv4 address inside them.
    QTest::newRow("IPv4-mapped loopback") << "::ffff:127.0.0.1" << true;
    QTest::newRow("IPv4 peer") << "192.0.2.7" << false;
    QTest::newRow("IPv4-mapped peer") << "::ffff:192.0.2.7" << false;
    QTest::newRow("IPv6 peer") << "2001:db8::7" << false;
    QTest::newRow("unspecified") << "0.0.0.0" << false;
}

void TestDevAccountService::adminAnswersLoopbackOnly() {
    QFETCH(QString, address);
    QFETCH(bool, loopback);
    // Calls the static check directly, because the test client can only connect from loopback and
    // could not reach the false cases over HTTP.
    QCOMPARE(AccountService::isLoopback(QHostAddress(address)), loopback);
}

void TestDevAccountService::requestLogHidesSecrets() {
    g_logLines.clear();
    // The earlier handler is kept and restored below. No check runs before the restore, so it is
    // always reached.
    const QtMessageHandler previous = qInstallMessageHandler(captureLog);
    const QByteArray token = m_http->signIn("perm@example.com", "correct-horse");
    m_http->get("/api/products", token);
    const HttpResult config = m_http->get("/get-config/token-two-servers?server=beta");
    const QString checkout = QUrl(m_http->post("/api/subscribe", {{"plan_key", "basic"}}, token)
                                      .json()
                                      .value("checkout_url")
                                      .toString())
                                 .path();
    m_http->get(checkout);
    m_http->get("/get-config/no-such-token");
    qInstallMessageHandler(previous);

    // U+2026, the horizontal ellipsis, stands in for the secret part of a path in the log.
    const QString ellipsis(QChar(0x2026));
    // One line per request, in order, as method, path and status; query strings such as
    // ?server=beta do not appear.
    QCOMPARE(g_logLines, (QStringList{
                             "POST /api/login 200",
                             "GET /api/products 200",
                             "GET /get-config/" + ellipsis + " 200",
                             "POST /api/subscribe 200",
                             "GET /checkout/" + ellipsis + " 200",
                             "GET /get-config/" + ellipsis + " 404",
                         }));
    // The private key sent to the client is one of the secrets that must not be logged.
    const QString secretKey = parseWireGuardConfig(config.body)->value("Interface")["PrivateKey"];
    for (const QString& secret : {QString("correct-horse"), QString::fromLatin1(token),
                                  QString("token-two-servers"), checkout, secretKey}) {
        // Each secret must be non-empty, so an empty one is reported here rather than by a
        // confusing failure in the containment check.
        QVERIFY(!secret.isEmpty());
        QVERIFY2(!g_logLines.join('\n').contains(secret), qPrintable(secret));
    }
}

void TestDevAccountService::badDataIsNamed_data() {
    QTest::addColumn<QByteArray>("json");
    // problem is a prefix of the expected error text, which names the path of the bad value, such
    // as products[1].id.
    QTest::addColumn<QString>("problem");

    // Valid pieces the rows below combine; each row breaks one thing.
    const QByteArray server =
        R"({"key": "s", "name": "S", "endpoint": "192.0.2.1:51820", "tunnel_subnet": "198.51.100.0/28"})";
    // Builds a whole data document with an empty plans list around the given servers, products and
    // accounts.
    const auto data = [&](const QByteArray& servers, const QByteArray& products,
                          const QByteArray& accounts) {
        return "{\"servers\": [" + servers + "], \"products\": [" + products +
               "], \"plans\": [], \"accounts\": [" + accounts + "]}";
    };
    const QByteArray product = R"({"id": 1, "config_token": "t1", "server": "s"})";

    QTest::newRow("not JSON") << QByteArray("{\"servers\": [") << "not valid JSON";
    QTest::newRow("top level is a list") << QByteArray("[]") << "the top level";
    // Only plans is missing, so the error names that list.
    QTest::newRow("list missing") << QByteArray(
                                         R"({"servers": [], "products": [], "accounts": []})")
                                  << "plans: must be a list";
    // An endpoint must include a port after the host.
    QTest::newRow("endpoint without port")
        << data(
               R"({"key": "s", "name": "S", "endpoint": "192.0.2.1", "tunnel_subnet": "198.51.100.0/28"})",
               "", "")
        << "servers[0].endpoint: must be host:port";
    // An IPv6 subnet is refused for the tunnel.
    QTest::newRow("tunnel subnet not IPv4")
        << data(
               R"({"key": "s", "name": "S", "endpoint": "192.0.2.1:1", "tunnel_subnet": "2001:db8::/64"})",
               "", "")
        << "servers[0].tunnel_subnet";
    // The second product repeats id 1, so the error names index 1 and the repeated id.
    QTest::newRow("product id twice") << data(server, product + R"(, {"id": 1, "server": "s"})", "")
                                      << "products[1].id: 1 appears twice";
    // The second entry of the server list is unknown, so the error names index 1 and the key.
    QTest::newRow("unknown server in a product")
        << data(server, R"({"id": 1, "available_servers": ["s", "nowhere"]})", "")
        << "products[0].available_servers[1]: unknown server \"nowhere\"";
    // A slash is not allowed in a token, since the token becomes a path segment of /get-config/.
    QTest::newRow("config token not safe in a path")
        << data(server, R"({"id": 1, "config_token": "a/b", "server": "s"})", "")
        << "products[0].config_token";
    // This product has a config_token but neither server nor available_servers.
    QTest::newRow("config token without a server")
        << data(server, R"({"id": 1, "config_token": "t1"})", "")
        << "products[0]: has a config_token";
    // A date given as a number is refused.
    QTest::newRow("expiry date as number")
        << data(server, R"({"id": 1, "expiry_date": 20270301})", "") << "products[0].expiry_date";
    // The account lists id 9, which no product has.
    QTest::newRow("account owns an unknown product")
        << data(server, product,
                R"({"email": "a@example.com", "password": "p4ssword!", "products": [9]})")
        << "accounts[0].products: unknown product id 9";
    // The account has neither password nor password_hash.
    QTest::newRow("account without password")
        << data(server, product, R"({"email": "a@example.com"})") << "accounts[0]: needs";
    // A password_hash that is not in hash form is refused.
    QTest::newRow("hash that is not one")
        << data(server, product, R"({"email": "a@example.com", "password_hash": "secret"})")
        << "accounts[0].password_hash";
}

void TestDevAccountService::badDataIsNamed() {
    QFETCH(QByteArray, json);
    QFETCH(QString, problem);
    try {
        // Any exception other than DataFileError escapes this try block and fails the test in a
        // different way.
        ServiceData::fromJson(json);
        QFAIL("the data was accepted");
    } catch (const DataFileError& error) {
        // Only the start of the message is compared, so the text after the named path may change.
        QVERIFY2(QString::fromUtf8(error.what()).startsWith(problem), error.what());
    }
}

void TestDevAccountService::fullTunnelSubnetIsReported() {
    // A /30 holds the server and a single client.
    ServiceData data = ServiceData::fromJson(R"({
        "servers": [{"key": "s", "name": "S", "endpoint": "192.0.2.1:1",
                     "tunnel_subnet": "198.51.100.0/30"}],
        "products": [{"id": 1, "config_token": "t1", "server": "s"},
                     {"id": 2, "config_token": "t2", "server": "s"}],
        "plans": [], "accounts": []})");
    // Two products that each need an address do not fit in the subnet, and the service refuses to
    // start.
    QVERIFY_THROWS_EXCEPTION(std::runtime_error, AccountService{data});
    // With one product left the subnet is enough, and building the service must not throw.
    data.products.removeLast();
    AccountService fits{data};
}

void TestDevAccountService::demoAccountsSignIn_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("passwordChanged");
    QTest::addColumn<int>("productCount");
    // The accounts and passwords README.md lists.
    QTest::newRow("permanent password") << "alex@example.com"
                                        << "norvane-demo" << true << 7;
    QTest::newRow("temporary password") << "sam@example.com"
                                        << "temporary-pass" << false << 1;
    QTest::newRow("no products") << "new@example.com"
                                 << "empty-demo" << true << 0;
}

void TestDevAccountService::demoAccountsSignIn() {
    QFETCH(QString, email);
    QFETCH(QString, password);
    QFETCH(bool, passwordChanged);
    QFETCH(int, productCount);

    // Uses its own service built from DEMO_DATA_FILE, separate from the fixture service that init
    // created.
    AccountService demo(ServiceData::fromFile(QStringLiteral(DEMO_DATA_FILE)));
    TestHttpClient http(
        QStringLiteral("http://127.0.0.1:%1").arg(demo.listen(QHostAddress::LocalHost, 0)));
    const QJsonObject reply =
        http.post("/api/login", {{"email", email}, {"password", password}}).json();
    QCOMPARE(reply.value("password_changed"), QJsonValue(passwordChanged));
    const QByteArray token = reply.value("token").toString().toLatin1();
    // The token is taken from the login reply, so a failed login gives an empty token and the
    // product count check fails.
    QCOMPARE(productIds(http.get("/api/products", token)).size(), productCount);
}

void TestDevAccountService::benchAccountsServeTheirProducts_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<int>("productCount");
    // The prefix p marks accounts with mixed products and c accounts whose products use one server
    // each; the number is the product count.
    QTest::newRow("10 mixed") << "p10@bench.example" << 10;
    QTest::newRow("1,000 mixed") << "p1000@bench.example" << 1'000;
    QTest::newRow("10,000 mixed") << "p10000@bench.example" << 10'000;
    QTest::newRow("100 one-server") << "c100@bench.example" << 100;
    QTest::newRow("1,000 one-server") << "c1000@bench.example" << 1'000;
}

// scripts/bench relies on these accounts: their sizes, a first product with one server (whose
// Connect button it presses) and a configuration for every product.
void TestDevAccountService::benchAccountsServeTheirProducts() {
    QFETCH(QString, email);
    QFETCH(int, productCount);

    // The first row generates the data and starts the service; later rows reuse both.
    if (!m_bench) {
        const QString file = m_benchDir.filePath(QStringLiteral("bench.json"));
        QProcess generator;
        // BENCH_GENERATOR is the script path, and the file to write is its only argument.
        generator.start(QStringLiteral("python3"), {QStringLiteral(BENCH_GENERATOR), file});
        // If python3 cannot start, the row is skipped instead of failed.
        if (!generator.waitForStarted()) QSKIP("python3 is not installed");
        // Waits up to 60 seconds for generation to finish.
        QVERIFY(generator.waitForFinished(60'000));
        QCOMPARE(generator.exitCode(), 0);
        m_bench = std::make_unique<AccountService>(ServiceData::fromFile(file));
        m_benchBase =
            QStringLiteral("http://127.0.0.1:%1").arg(m_bench->listen(QHostAddress::LocalHost, 0));
    }
    TestHttpClient http(m_benchBase);
    // Every bench account uses the same password.
    const QByteArray token = http.signIn(email, QStringLiteral("bench-password"));
    const QJsonArray products = http.get("/api/products", token).json().value("products").toArray();
    QCOMPARE(products.size(), productCount);
    const QJsonObject first = products.first().toObject();
    // The first product must be active and offer exactly one server.
    QCOMPARE(first.value("is_active"), QJsonValue(true));
    QCOMPARE(first.value("available_servers").toArray().size(), 1);
    const QJsonObject last = products.last().toObject();
    // The last product's configuration must be served, without ?server, so its own server is used.
    QCOMPARE(http.get("/get-config/" + last.value("config_token").toString()).status, 200);
}

// Provides main() with a QCoreApplication and no GUI; the .moc include is needed because a
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestDevAccountService)
#include "tst_dev_account_service.moc"
