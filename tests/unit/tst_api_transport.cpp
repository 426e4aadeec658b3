// The common request path to the account service: headers, charset rule, JSON, failures.
#include "core/errors.h"
#include "core/http_client.h"
#include "services/api_service.h"
#include "support/await_task.h"
#include "support/test_environment.h"
#include "support/test_http_server.h"
#include "support/unit_account.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

using namespace norvane;
using namespace norvane::test;
using namespace std::chrono_literals;

class ApiTransportTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<AccountWorld> world_;
    TestHttpServer* server_ = nullptr;
    MemorySecureStore* store_ = nullptr;

    ApiService& api() { return world_->api(); }

private slots:
    void init() {
        world_ = std::make_unique<AccountWorld>();
        QVERIFY(world_->start());
        server_ = &world_->server;
        store_ = world_->client.fakes.store;
    }
    void cleanup() { world_.reset(); }

    // The body holds the bytes C3 A9, which read as UTF-8 are the one character é and read as
    // Latin-1 are the two characters Ã and ©, so each row's expected text shows which charset the
    // reply was read in. Going by the rows, JSON defaults to UTF-8, while plain text or a missing
    // header defaults to Latin-1. Charset names match in any letter case, quoted or not, and by
    // alias, and an unknown name falls back to Latin-1.
    void replyCharset_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        const QByteArray utf8 = "{\"error\":\"caf\xc3\xa9\"}";
        const QString asUtf8 = QStringLiteral("caf\u00e9");
        const QString asLatin1 = QStringLiteral("caf\u00c3\u00a9");
        QTest::newRow("json without charset is UTF-8")
            << QByteArray("application/json") << utf8 << asUtf8;
        QTest::newRow("json charset in capitals")
            << QByteArray("application/json; charset=UTF-8") << utf8 << asUtf8;
        QTest::newRow("quoted utf-8 alias csUTF8")
            << QByteArray("text/plain; charset=\"csUTF8\"") << utf8 << asUtf8;
        QTest::newRow("plain text without charset is Latin-1")
            << QByteArray("text/plain") << utf8 << asLatin1;
        QTest::newRow("no Content-Type is Latin-1") << QByteArray() << utf8 << asLatin1;
        QTest::newRow("latin1 alias")
            << QByteArray("application/json; charset=LATIN1") << utf8 << asLatin1;
        QTest::newRow("iso-8859-1 on json")
            << QByteArray("application/json;charset=iso-8859-1") << utf8 << asLatin1;
        QTest::newRow("unknown charset is Latin-1")
            << QByteArray("application/json; charset=koi8-r") << utf8 << asLatin1;
        // The body is plain ASCII, so US-ASCII is a known charset here that reads it unchanged;
        // the same name with a byte above 127 fails in strictDecoding.
        QTest::newRow("us-ascii plain")
            << QByteArray("application/json; charset=US-ASCII")
            << QByteArray("{\"error\":\"cafe\"}") << QStringLiteral("cafe");
    }
    // Login is the request used because any reply object reaches the caller as it is
    // (anyStatusPassesTheObjectThrough), so the decoded error text can be read back from it.
    void replyCharset() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        Route route;
        // The empty row sets no Content-Type header on the route at all.
        if (!contentType.isEmpty()) route.headers = {{"Content-Type", contentType}};
        route.body = body;
        server_->setRoute("POST", "/api/login", route);
        const QJsonObject reply = awaitTask(api().login("a@b.c", "pw"));
        QCOMPARE(reply.value("error").toString(), expected);
    }

    // None of these bodies can be read as JSON in its charset: C3 followed by 28 is not a valid
    // UTF-8 sequence, E9 lies outside ASCII, and HTML or an empty body is not JSON. Each must fail
    // with FormatError rather than be read loosely.
    void strictDecoding_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("malformed UTF-8")
            << QByteArray("application/json") << QByteArray("{\"a\":\"\xc3\x28\"}");
        QTest::newRow("byte above 127 in US-ASCII")
            << QByteArray("application/json; charset=us-ascii") << QByteArray("{\"a\":\"\xe9\"}");
        QTest::newRow("HTML error page")
            << QByteArray("text/html") << QByteArray("<html>502</html>");
        QTest::newRow("empty body") << QByteArray("application/json") << QByteArray();
    }
    void strictDecoding() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        Route route;
        route.headers = {{"Content-Type", contentType}};
        route.body = body;
        server_->setRoute("POST", "/api/login", route);
        const QString failure = failureOf([this] { return api().login("a", "b"); });
        QVERIFY2(failure.startsWith("FormatError"), qPrintable(failure));
    }

    // A null QString stands for nothing stored; the header then carries the literal word null
    // after Bearer.
    void bearerHeaders_data() {
        QTest::addColumn<QString>("storedToken");
        QTest::addColumn<QByteArray>("authorization");
        QTest::newRow("no token stored sends Bearer null")
            << QString() << QByteArray("Bearer null");
        QTest::newRow("stored token") << QStringLiteral("tok-123") << QByteArray("Bearer tok-123");
    }
    // The test expects exactly one request, with the bearer header, a JSON content type and a body
    // holding only new_password.
    void bearerHeaders() {
        QFETCH(QString, storedToken);
        QFETCH(QByteArray, authorization);
        // isNull, not isEmpty, tells the nothing-stored row apart. The token is read from the
        // store's jwt_token entry.
        if (!storedToken.isNull()) store_->entries.insert("jwt_token", storedToken);
        server_->setRoute("POST", "/api/change-password", Route::json("{\"success\":true}"));
        awaitTask(api().changePassword("new secret"));
        QCOMPARE(server_->requests.size(), 1);
        const RecordedRequest& request = server_->requests.first();
        // Header lookups use lower-case names, as the recorded request keys them.
        QCOMPARE(request.headers.value("authorization"), authorization);
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(QJsonDocument::fromJson(request.body).object(),
                 QJsonObject({{"new_password", "new secret"}}));
    }

    // Even with a token stored, sign-in sends no Authorization header. The body is compared byte
    // for byte, so the compact form and the order email, then password, are part of what is
    // checked.
    void loginNeverSendsAuthorization() {
        store_->entries.insert("jwt_token", "stale");
        server_->setRoute("POST", "/api/login", Route::json("{\"token\":\"t\"}"));
        awaitTask(api().login("me@example.com", "pw"));
        const RecordedRequest& request = server_->requests.first();
        QVERIFY(!request.headers.contains("authorization"));
        QCOMPARE(request.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(request.body, QByteArray("{\"email\":\"me@example.com\",\"password\":\"pw\"}"));
    }

    // 418 is in the list as a status with no error code of its own. Whatever the status, a JSON
    // object reply reaches the caller unchanged, for sign-in and bearer requests alike, leaving
    // the caller to read the error field.
    void anyStatusPassesTheObjectThrough_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("200") << 200;
        QTest::newRow("400") << 400;
        QTest::newRow("401") << 401;
        QTest::newRow("404") << 404;
        QTest::newRow("418 (no error code of its own)") << 418;
        QTest::newRow("500") << 500;
        QTest::newRow("503") << 503;
    }
    void anyStatusPassesTheObjectThrough() {
        QFETCH(int, status);
        const QByteArray body = "{\"error\":\"Invalid email or password\"}";
        server_->setRoute("POST", "/api/login", Route::json(body, status));
        server_->setRoute("POST", "/api/change-password", Route::json(body, status));
        const QJsonObject expected{{"error", "Invalid email or password"}};
        QCOMPARE(awaitTask(api().login("a", "b")), expected);
        QCOMPARE(awaitTask(api().changePassword("c")), expected);
    }

    // Each body parses as JSON but is not an object, which must give a TypeError, unlike the
    // FormatError for text that cannot be parsed.
    void nonObjectIsATypeError_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("list") << QByteArray("[{\"token\":\"t\"}]");
        QTest::newRow("string") << QByteArray("\"token\"");
        QTest::newRow("number") << QByteArray("42");
    }
    void nonObjectIsATypeError() {
        QFETCH(QByteArray, body);
        server_->setRoute("POST", "/api/login", Route::json(body));
        server_->setRoute("POST", "/api/change-password", Route::json(body));
        QVERIFY(failureOf([this] { return api().login("a", "b"); }).startsWith("TypeError"));
        QVERIFY(failureOf([this] { return api().changePassword("c"); }).startsWith("TypeError"));
    }

    // The server holds its reply for an hour, so only the 120 ms limit can end the request.
    void timeOutIsNeverEarlyAndAbortsTheRequest() {
        Timings quick = shortTimings();
        quick.requestTimeout = 120ms;
        setTimings(quick);
        Route stalled = Route::json("{\"token\":\"late\"}");
        stalled.delay = 1h;
        server_->setRoute("POST", "/api/login", stalled);
        // Several rounds: a timer that may fire a little early does so only now and then.
        for (int round = 1; round <= 4; ++round) {
            QElapsedTimer clock;
            clock.start();
            const QString failure = failureOf([this] { return api().login("a", "b"); });
            // elapsed() is in milliseconds, while the message gives the limit in seconds: 120 ms
            // reads as 0.12.
            QVERIFY2(clock.elapsed() >= 120, qPrintable(QString::number(clock.elapsed())));
            QCOMPARE(failure,
                     QStringLiteral("TimeoutError: no complete reply within 0.12 seconds"));
            // The connection is closed, not left to the stalled server.
            QTRY_COMPARE(server_->dropped, round);
        }
        // The server never sent an answer, and no token from a late reply reached the store.
        QCOMPARE(server_->answered, 0);
        QVERIFY(store_->entries.isEmpty());
    }

    // A change of route drops the connections kept for later requests, never a request that is
    // under way: it still gets its answer, and the next request goes out as usual.
    void forgettingConnectionsSparesRequestsUnderWay() {
        // A held route keeps the request waiting until releaseHeld. The task is started but not
        // awaited, so it is still under way while connections are forgotten; QTRY waits until the
        // server has recorded it.
        Route held = Route::json("{\"token\":\"t-1\"}");
        held.held = true;
        server_->setRoute("POST", "/api/login", held);
        QCoro::Task<QJsonObject> underWay = api().login("a", "b");
        QTRY_COMPARE(server_->requests.size(), 1);
        http::forgetOpenConnections();
        http::forgetOpenConnections();  // twice in a row, as two stage reports would
        server_->releaseHeld();
        // The held request still gets t-1, and the new route's t-2 shows that the next request
        // goes out normally after the forget.
        QCOMPARE(awaitTask(std::move(underWay)).value("token").toString(), QStringLiteral("t-1"));
        server_->setRoute("POST", "/api/login", Route::json("{\"token\":\"t-2\"}"));
        QCOMPARE(awaitTask(api().login("a", "b")).value("token").toString(),
                 QStringLiteral("t-2"));
    }

    // The rows cross the four redirect statuses with sign-in or bearer requests and with same or
    // other origin. In every row the redirect must not be followed.
    void redirectsReachTheCallerAsReplies_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("bearer");
        QTest::addColumn<bool>("sameServer");
        QTest::newRow("302 on a bearer request to another origin") << 302 << true << false;
        QTest::newRow("307 on sign-in to another origin") << 307 << false << false;
        QTest::newRow("308 on sign-in to the same server") << 308 << false << true;
        QTest::newRow("301 on a bearer request to the same server") << 301 << true << true;
    }
    void redirectsReachTheCallerAsReplies() {
        QFETCH(int, status);
        QFETCH(bool, bearer);
        QFETCH(bool, sameServer);
        // elsewhere answers any request with a token, so a followed redirect would show up in its
        // requests.
        TestHttpServer elsewhere;
        QVERIFY(elsewhere.listen());
        elsewhere.handler = [](const RecordedRequest&) { return Route::json("{\"token\":\"t\"}"); };
        const QString target = (sameServer ? server_->baseUrl() : elsewhere.baseUrl()) + "/collect";
        Route redirect = Route::json("{\"error\":\"moved\"}", status);
        redirect.headers.append(qMakePair(QByteArray("Location"), target.toUtf8()));
        server_->setRoute("POST", "/api/login", redirect);
        server_->setRoute("POST", "/api/change-password", redirect);
        // A token is stored so that a followed bearer redirect would carry it; the checks below
        // show that nothing was sent a second time, to either server.
        store_->entries.insert("jwt_token", "tok-secret");

        const QJsonObject reply = bearer ? awaitTask(api().changePassword("new secret"))
                                         : awaitTask(api().login("a@b.c", "secret"));
        // The redirect's own body is the reply, and nothing went anywhere a second time.
        QCOMPARE(reply, QJsonObject({{"error", "moved"}}));
        QCOMPARE(server_->requests.size(), 1);
        QVERIFY(elsewhere.requests.isEmpty());
    }

    // The first reply sets a cookie. The second request must carry no cookie header, so no cookie
    // is kept between requests.
    void nothingCarriesOverBetweenRequests() {
        Route withCookie = Route::json("{}");
        withCookie.headers.append(
            qMakePair(QByteArray("Set-Cookie"), QByteArray("session=abc; Path=/")));
        server_->setRoute("POST", "/api/login", withCookie);
        awaitTask(api().login("a", "b"));
        awaitTask(api().login("a", "b"));
        QCOMPARE(server_->requests.size(), 2);
        QVERIFY(!server_->requests[1].headers.contains("cookie"));
    }

    // The limit is 4096 bytes and the boundary is exact: 4096 passes and 4097 is refused, whether
    // or not a length is announced.
    void replySizeIsLimitedWhileItArrives_data() {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("announced");
        QTest::addColumn<bool>("refused");
        constexpr qint64 limit = 4096;
        QTest::newRow("announced length over the limit") << limit + 1 << true << true;
        QTest::newRow("no length, more than the limit arrives") << limit + 1 << false << true;
        QTest::newRow("exactly the limit, announced") << limit << true << false;
        QTest::newRow("exactly the limit, not announced") << limit << false << false;
    }
    void replySizeIsLimitedWhileItArrives() {
        QFETCH(qint64, size);
        QFETCH(bool, announced);
        QFETCH(bool, refused);
        // A refused row with an announced length sends no body at all, so only the announced
        // length can refuse it; without one it sends all 4097 bytes and then stalls, so the count
        // of arrived bytes must refuse it.
        Route big{200, {}, QByteArray(size, 'x')};
        big.announceLength = announced;
        // A refused reply never ends: only a check while it arrives stops it before the limit.
        if (refused) big.stallAfter = announced ? 0 : size;
        server_->setRoute("GET", "/big", big);
        http::Request request;
        request.url = QUrl(server_->baseUrl() + "/big");
        request.maxReplyBytes = 4096;
        // The 30-second limit is far beyond the test's own run time, so a refusal here cannot come
        // from a timeout.
        if (refused) {
            QCOMPARE(failureOf([&] { return http::send(request, 30s); }),
                     QStringLiteral("Reply too large: more than 4096 bytes"));
        } else {
            QCOMPARE(awaitTask(http::send(request, 30s)).body.size(), size);
        }
    }

    // The body is one byte over http::kListReplyLimit and stallAfter 0 sends none of it, so only
    // the size check can end the request; the message names the limit as 16 MiB.
    void accountRepliesAreLimitedTo16MiB() {
        Route big = Route::json(QByteArray(http::kListReplyLimit + 1, ' '));
        big.stallAfter = 0;
        server_->setRoute("POST", "/api/login", big);
        QCOMPARE(failureOf([this] { return api().login("a", "b"); }),
                 QStringLiteral("Reply too large: more than 16 MiB"));
    }

    void transportFailures_data() {
        QTest::addColumn<bool>("refused");
        QTest::newRow("connection closed early") << false;
        QTest::newRow("connection refused") << true;
    }
    // closeEarly makes the server drop the connection without replying. The refused row points the
    // service at loopback port 1, where nothing listens. Both must fail with a non-empty message
    // that is not a timeout.
    void transportFailures() {
        QFETCH(bool, refused);
        Route broken;
        broken.closeEarly = true;
        server_->setRoute("POST", "/api/login", broken);
        if (refused) useServiceAt(QStringLiteral("http://127.0.0.1:1"));
        const QString failure = failureOf([this] { return api().login("a", "b"); });
        QVERIFY(!failure.isEmpty());
        QVERIFY2(!failure.startsWith("TimeoutError"), qPrintable(failure));
    }

    // The test is skipped when no openssl tool can make the certificate. The client must refuse
    // the self-signed certificate: the request fails without a timeout and the server records no
    // request, because no HTTP request got past the handshake.
    void selfSignedCertificateIsRefused() {
        QTemporaryDir dir;
        QString certificate, key;
        if (!makeSelfSignedCertificate(dir.path(), &certificate, &key)) QSKIP("no openssl tool");
        TestHttpServer tlsServer;
        QVERIFY(tlsServer.listenTls(certificate, key));
        tlsServer.setRoute("POST", "/api/login", Route::json("{\"token\":\"t\"}"));
        useServiceAt(tlsServer.baseUrl());
        const QString failure = failureOf([this] { return api().login("a", "b"); });
        QVERIFY2(!failure.isEmpty() && !failure.startsWith("TimeoutError"), qPrintable(failure));
        QVERIFY(tlsServer.requests.isEmpty());
    }

    // With nothing stored the token reads as nullopt. A second save replaces the first, and
    // deleting twice does not fail.
    void tokenStore() {
        QCOMPARE(awaitTask(api().getToken()), std::nullopt);
        awaitTask(api().saveToken("first"));
        awaitTask(api().saveToken("second"));
        QCOMPARE(awaitTask(api().getToken()), std::optional<QString>("second"));
        awaitTask(api().deleteToken());
        awaitTask(api().deleteToken());
        QCOMPARE(awaitTask(api().getToken()), std::nullopt);
    }

    // failWith makes each access to the fake store fail. The bearer request reads the token first,
    // so the store's message reaches the caller as it is and no request is sent.
    void storeFailureReachesTheCaller() {
        store_->failWith = QStringLiteral("Secure store error: locked");
        QCOMPARE(failureOf([this] { return api().changePassword("x"); }),
                 QStringLiteral("Secure store error: locked"));
        QVERIFY(server_->requests.isEmpty());
    }
};

// QTEST_MAIN supplies main(). The moc include is needed because the Q_OBJECT class is declared in
// this .cpp.
QTEST_MAIN(ApiTransportTest)
#include "tst_api_transport.moc"
