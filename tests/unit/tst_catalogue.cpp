// The catalogue lists, the product record's normalisation and the expiry test.
#include "core/errors.h"
#include "platform/platform.h"
#include "services/api_service.h"
#include "services/expiry_date.h"
#include "support/await_task.h"
#include "support/fakes/fixed_clock.h"
#include "support/test_environment.h"
#include "support/test_http_server.h"
#include "support/unit_account.h"

#include <QJsonDocument>
#include <QTest>

#include <ctime>

using namespace norvane;
using namespace norvane::test;

namespace {
QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }

QDateTime utc(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
              int millisecond = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, millisecond), Qt::UTC);
}
QDateTime local(int year, int month, int day, int hour = 0, int minute = 0, int second = 0,
                int millisecond = 0) {
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second, millisecond),
                     Qt::LocalTime);
}

}  // namespace

class CatalogueTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<AccountWorld> world_;
    TestHttpServer* server_ = nullptr;
    MemorySecureStore* store_ = nullptr;
    FixedClock* clock_ = nullptr;

    ApiService& api() { return world_->api(); }

    void serveProducts(const QJsonArray& elements) {
        server_->setRoute("GET", "/api/products",
                          Route::json(QJsonDocument(QJsonObject{{"products", elements}}).toJson()));
    }

private slots:
    void initTestCase() {
        // A zone away from universal time, so that local and universal readings differ.
        qputenv("TZ", "America/Toronto");
        tzset();
        QCOMPARE(local(2024, 3, 1), utc(2024, 3, 1, 5));
    }

    void init() {
        world_ = std::make_unique<AccountWorld>();
        QVERIFY(world_->start());
        server_ = &world_->server;
        store_ = world_->client.fakes.store;
        clock_ = world_->client.fakes.clock;
        clock_->moment = utc(2024, 6, 15, 12);
    }
    void cleanup() { world_.reset(); }

    void normalisesEachProduct_data() {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<QByteArray>("expected");
        // Everything the normalisation sets, for an element that sets nothing itself.
        const auto plain = [](const char* overrides) {
            QJsonObject record = object(
                R"({"type":"","product_type":"","type_display":"","server_display":"",
                    "is_expired":false,"available_servers":[]})");
            const QJsonObject changes = object(overrides);
            for (auto it = changes.begin(); it != changes.end(); ++it) {
                record.insert(it.key(), it.value());
            }
            return QJsonDocument(record).toJson();
        };
        QTest::newRow("nothing to go on") << QByteArray("{}") << plain("{}");
        QTest::newRow("product_type alone sets both")
            << QByteArray(R"({"product_type":"router"})")
            << plain(R"({"type":"router","product_type":"router","type_display":"Router VPN"})");
        QTest::newRow("type wins over product_type")
            << QByteArray(R"({"type":"wg","product_type":"router"})")
            << plain(R"({"type":"wg","product_type":"wg","type_display":"VPN"})");
        QTest::newRow("null type falls back to product_type")
            << QByteArray(R"({"type":null,"product_type":"pair"})")
            << plain(R"({"type":"pair","product_type":"pair","type_display":"Router Pair"})");
        QTest::newRow("endpoint") << QByteArray(R"({"type":"endpoint"})")
                                  << plain(R"({"type":"endpoint","product_type":"endpoint",
                         "type_display":"Endpoint Device"})");
        QTest::newRow("other letter case is not translated")
            << QByteArray(R"({"type":"WG"})")
            << plain(R"({"type":"WG","product_type":"WG","type_display":"WG"})");
        QTest::newRow("unknown type shown as it is")
            << QByteArray(R"({"type":"satellite"})")
            << plain(R"({"type":"satellite","product_type":"satellite",
                         "type_display":"satellite"})");
        QTest::newRow("server_name wins over server")
            << QByteArray(R"({"server_name":"Toronto","server":"ca-tor"})")
            << plain(R"({"server_name":"Toronto","server":"ca-tor","server_display":"Toronto"})");
        QTest::newRow("null server_name falls back to server")
            << QByteArray(R"({"server_name":null,"server":"ca-tor"})")
            << plain(R"({"server_name":null,"server":"ca-tor","server_display":"ca-tor"})");
        QTest::newRow("expiry in the past")
            << QByteArray(R"({"expiry_date":"2024-06-15T11:59:59Z"})")
            << plain(R"({"expiry_date":"2024-06-15T11:59:59Z","is_expired":true})");
        QTest::newRow("expiry in the future")
            << QByteArray(R"({"expiry_date":"2024-06-15T12:00:01Z"})")
            << plain(R"({"expiry_date":"2024-06-15T12:00:01Z"})");
        QTest::newRow("expiry that does not parse") << QByteArray(R"({"expiry_date":"last year"})")
                                                    << plain(R"({"expiry_date":"last year"})");
        QTest::newRow("null expiry")
            << QByteArray(R"({"expiry_date":null})") << plain(R"({"expiry_date":null})");
        QTest::newRow("null available_servers becomes a list")
            << QByteArray(R"({"available_servers":null})") << plain("{}");
        QTest::newRow("available_servers kept as sent")
            << QByteArray(R"({"available_servers":[{"server_key":"nyc","tier":"premium"},{}]})")
            << plain(R"({"available_servers":[{"server_key":"nyc","tier":"premium"},{}]})");
        QTest::newRow("other keys pass through unchanged")
            << QByteArray(R"({"id":7,"config_token":"tok","is_active":true,"days_remaining":3,
                             "extra":{"nested":[1,"two"]}})")
            << plain(R"({"id":7,"config_token":"tok","is_active":true,"days_remaining":3,
                         "extra":{"nested":[1,"two"]}})");
    }
    void normalisesEachProduct() {
        QFETCH(QByteArray, element);
        QFETCH(QByteArray, expected);
        const QJsonObject second = object(R"({"id":2,"type":"wg"})");
        serveProducts({QJsonDocument::fromJson(element).object(), second});
        const QJsonArray products = awaitTask(api().getProducts());
        QCOMPARE(products.size(), 2);
        QCOMPARE(products.at(0).toObject(), QJsonDocument::fromJson(expected).object());
        QCOMPARE(products.at(1).toObject().value("id"), QJsonValue(2));  // order kept
    }

    void listRequestsAreBearerGets() {
        store_->entries.insert("jwt_token", "session");
        server_->setRoute("GET", "/api/products", Route::json("{}"));
        awaitTask(api().getProducts());
        QCOMPARE(server_->requests.size(), 1);
        QCOMPARE(server_->requests.first().method, QByteArray("GET"));
        QCOMPARE(server_->requests.first().headers.value("authorization"),
                 QByteArray("Bearer session"));
        QCOMPARE(server_->requests.first().headers.value("content-type"),
                 QByteArray("application/json"));
    }

    void listsAsTheServiceSentThem_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("key");
        QTest::newRow("servers") << QByteArray("/api/servers") << QStringLiteral("servers");
        QTest::newRow("plans") << QByteArray("/api/plans") << QStringLiteral("plans");
    }
    void listsAsTheServiceSentThem() {
        QFETCH(QByteArray, path);
        QFETCH(QString, key);
        const auto call = [this, key] {
            return key == u"servers" ? api().getServers() : api().getPlans();
        };
        const QJsonArray elements =
            QJsonDocument::fromJson(R"([{"key":"nyc","name":"New York"},{},{"amounts":null}])")
                .array();
        server_->setRoute("GET", path,
                          Route::json(QJsonDocument(QJsonObject{{key, elements}}).toJson()));
        QCOMPARE(awaitTask(call()), elements);

        // An error reply is a failure, not an empty list; a reply without the key is empty.
        server_->setRoute("GET", path, Route::json(R"({"error":"Unauthorized"})", 401));
        QVERIFY(failureOf(call).contains("401"));
        server_->setRoute("GET", path, Route::json(R"({"error":"Internal"})", 500));
        QVERIFY(failureOf(call).contains("500"));
        server_->setRoute("GET", path, Route::json(R"({})"));
        QCOMPARE(awaitTask(call()), QJsonArray());
        server_->setRoute("GET", path, Route::json(QByteArray("{\"") + key.toUtf8() + "\":null}"));
        QCOMPARE(awaitTask(call()), QJsonArray());

        server_->setRoute("GET", path, Route::json(QByteArray("{\"") + key.toUtf8() + "\":{}}"));
        QVERIFY(failureOf(call).startsWith("TypeError"));
        server_->setRoute("GET", path, Route::json("[]"));
        QVERIFY(failureOf(call).startsWith("TypeError"));
    }

    void productsWithoutTheKeyAreAnEmptyList() {
        server_->setRoute("GET", "/api/products", Route::json(R"({"note":"none"})"));
        QCOMPARE(awaitTask(api().getProducts()), QJsonArray());
        server_->setRoute("GET", "/api/products", Route::json(R"({"error":"Unauthorized"})", 401));
        QVERIFY(failureOf([this] { return api().getProducts(); }).contains("401"));
    }

    void oneBadProductFailsTheWholeCall_data() {
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("numeric expiry_date")
            << QByteArray(R"({"products":[{"id":1},{"id":2,"expiry_date":20240301}]})");
        QTest::newRow("element that is not an object")
            << QByteArray(R"({"products":[{"id":1},"product"]})");
        QTest::newRow("type that is not a text") << QByteArray(R"({"products":[{"type":5}]})");
        QTest::newRow("product_type that is not a text")
            << QByteArray(R"({"products":[{"product_type":["wg"]}]})");
        QTest::newRow("products not a list") << QByteArray(R"({"products":{"id":1}})");
        QTest::newRow("reply not an object") << QByteArray(R"([{"id":1}])");
    }
    void oneBadProductFailsTheWholeCall() {
        QFETCH(QByteArray, body);
        server_->setRoute("GET", "/api/products", Route::json(body));
        const QString failure = failureOf([this] { return api().getProducts(); });
        QVERIFY2(failure.startsWith("TypeError"), qPrintable(failure));
    }

    void parsesExpiryTexts_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QDateTime>("expected");
        QTest::newRow("date alone is local midnight") << "2024-03-01" << local(2024, 3, 1);
        QTest::newRow("date without separators") << "20240301" << local(2024, 3, 1);
        QTest::newRow("only the first separator") << "2024-0301" << local(2024, 3, 1);
        QTest::newRow("only the second separator") << "202403-01" << local(2024, 3, 1);
        QTest::newRow("plus sign") << "+2024-03-01" << local(2024, 3, 1);
        QTest::newRow("six-digit year") << "+123456-07-08" << local(123456, 7, 8);
        QTest::newRow("six digits then month and day unseparated")
            << "2024030101" << local(202403, 1, 1);
        QTest::newRow("year 0 is a leap year (1 BC)") << "0000-02-29" << local(-1, 2, 29);
        QTest::newRow("negative year") << "-000044-03-15" << local(-45, 3, 15);
        QTest::newRow("hours after T") << "2024-03-01T10" << local(2024, 3, 1, 10);
        QTest::newRow("hours and minutes after a blank")
            << "2024-03-01 1030" << local(2024, 3, 1, 10, 30);
        QTest::newRow("colon before minutes only")
            << "2024-03-01T10:3015" << local(2024, 3, 1, 10, 30, 15);
        QTest::newRow("colon before seconds only")
            << "2024-03-01T1030:15" << local(2024, 3, 1, 10, 30, 15);
        QTest::newRow("fraction after a dot")
            << "2024-03-01T10:30:15.5" << local(2024, 3, 1, 10, 30, 15, 500);
        QTest::newRow("long fraction after a comma is cut to milliseconds")
            << "2024-03-01T10:30:15,123999999" << local(2024, 3, 1, 10, 30, 15, 123);
        QTest::newRow("Z") << "2024-03-01T10:30:15Z" << utc(2024, 3, 1, 10, 30, 15);
        QTest::newRow("lower-case z after a blank") << "2024-03-01T10 z" << utc(2024, 3, 1, 10);
        QTest::newRow("offset hh:mm") << "2024-03-01T10:30+01:00" << utc(2024, 3, 1, 9, 30);
        QTest::newRow("offset hhmm after a blank")
            << "2024-03-01T10:30 -0530" << utc(2024, 3, 1, 16, 0);
        QTest::newRow("offset hours only") << "2024-03-01T10-05" << utc(2024, 3, 1, 15);
        QTest::newRow("offset crossing the year")
            << "2024-12-31T23:30-01:00" << utc(2025, 1, 1, 0, 30);
        QTest::newRow("negative zero offset")
            << "2024-03-01T10:30-00:00" << utc(2024, 3, 1, 10, 30);
        QTest::newRow("leap second is the next minute's start")
            << "2016-12-31T23:59:60Z" << utc(2017, 1, 1);
        QTest::newRow("29 February of a leap year") << "2024-02-29" << local(2024, 2, 29);
        // Toronto's clocks went from 02:00 to 03:00 on 10 March 2024.
        QTest::newRow("time the clocks skip is the end of the skip")
            << "2024-03-10T02:30" << local(2024, 3, 10, 3);
        QTest::newRow("first skipped instant") << "2024-03-10T02:00" << local(2024, 3, 10, 3);
        QTest::newRow("just before the skip")
            << "2024-03-10T01:59:59.999" << local(2024, 3, 10, 1, 59, 59, 999);
    }
    void parsesExpiryTexts() {
        QFETCH(QString, text);
        QFETCH(QDateTime, expected);
        const std::optional<QDateTime> parsed = parseExpiryDate(text);
        QVERIFY2(parsed.has_value(), qPrintable(text));
        QCOMPARE(*parsed, expected);
        QCOMPARE(parsed->timeSpec(), expected.timeSpec());
    }

    void rejectsOtherTexts_data() {
        QTest::addColumn<QString>("text");
        const QStringList texts = {
            "",
            "2024",
            "2024-03",
            "24-03-01",
            "1234567-01-01",
            "2024-3-01",
            "2024-03-1",
            "2024/03/01",
            "++2024-03-01",
            "2024-13-01",
            "2024-00-10",
            "2024-02-30",
            "2023-02-29",
            "2024-03-00",
            "2024-03-01T",
            "2024-03-01t10",
            "2024-03-01  10",
            "2024-03-01T1",
            "2024-03-01T103",
            "2024-03-01T25",
            "2024-03-01T24:00",
            "2024-03-01T10:60",
            "2024-03-01T10:30:61",
            "2024-03-01T10.5",
            "2024-03-01T10:30.5",
            "2024-03-01T10:30:15.",
            "2024-03-01T10:30:15:",
            "2024-03-01Z",
            "2024-03-01 Z",
            "2024-03-01T10:30  Z",
            "2024-03-01T10:30ZZ",
            "2024-03-01T10:30+1",
            "2024-03-01T10:30+01:0",
            "2024-03-01T10:30+24:00",
            "2024-03-01T10:30+01:60",
            "2024-03-01T10:30 UTC",
            " 2024-03-01",
            "2024-03-01 ",
            "2024-03-01\n",
            "\u0662\u0660\u0662\u0664-03-01",  // Arabic-Indic digits
            "\uff12\uff10\uff12\uff14-03-01",  // full-width digits
        };
        for (const QString& text : texts) {
            QTest::newRow(qPrintable(QString(text).replace(u'\n', QStringLiteral("\\n")))) << text;
        }
    }
    void rejectsOtherTexts() {
        QFETCH(QString, text);
        QCOMPARE(parseExpiryDate(text), std::nullopt);
        QVERIFY(!api()._isExpired(text));
    }

    void expiresStrictlyAfterTheMoment_data() {
        QTest::addColumn<QString>("expiry");
        QTest::addColumn<QDateTime>("now");
        QTest::addColumn<bool>("expired");
        QTest::newRow("date at its own midnight") << "2024-03-01" << local(2024, 3, 1) << false;
        QTest::newRow("date one millisecond after local midnight")
            << "2024-03-01" << local(2024, 3, 1, 0, 0, 0, 1) << true;
        QTest::newRow("date is local, not universal, midnight")
            << "2024-03-01" << utc(2024, 3, 1, 0, 0, 0, 1) << false;
        QTest::newRow("date a millisecond before")
            << "2024-03-01" << local(2024, 2, 29, 23, 59, 59, 999) << false;
        QTest::newRow("Z moment itself") << "2024-03-01T00:00Z" << utc(2024, 3, 1) << false;
        QTest::newRow("Z moment, one millisecond later, clock in local time")
            << "2024-03-01T00:00Z" << utc(2024, 3, 1, 0, 0, 0, 1).toLocalTime() << true;
        QTest::newRow("offset moment, compared in universal time")
            << "2024-03-01T05:00+05:00" << utc(2024, 3, 1, 0, 0, 0, 1) << true;
        QTest::newRow("sub-millisecond fraction, same millisecond")
            << "2024-03-01T00:00:00.0005Z" << utc(2024, 3, 1) << false;
        QTest::newRow("sub-millisecond fraction, next millisecond")
            << "2024-03-01T00:00:00.0005Z" << utc(2024, 3, 1, 0, 0, 0, 1) << true;
        QTest::newRow("skipped local time, at the end of the skip")
            << "2024-03-10T02:30" << utc(2024, 3, 10, 7) << false;
        QTest::newRow("skipped local time, just after the end of the skip")
            << "2024-03-10T02:30" << utc(2024, 3, 10, 7, 0, 0, 1) << true;
        QTest::newRow("far past negative year") << "-002024-01-01" << utc(2024, 1, 1) << true;
        QTest::newRow("far future six-digit year") << "999999-12-31" << utc(2024, 1, 1) << false;
    }
    void expiresStrictlyAfterTheMoment() {
        QFETCH(QString, expiry);
        QFETCH(QDateTime, now);
        QFETCH(bool, expired);
        clock_->moment = now;
        QCOMPARE(api()._isExpired(expiry), expired);
    }

    void noExpiryIsNotExpired() { QVERIFY(!api()._isExpired(std::nullopt)); }
};

QTEST_MAIN(CatalogueTest)
#include "tst_catalogue.moc"
