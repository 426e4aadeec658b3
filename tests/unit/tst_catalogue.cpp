// The catalogue lists, the records read from them and the expiry test.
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
// Text that does not parse gives an empty object.
QJsonObject object(const char* json) { return QJsonDocument::fromJson(json).object(); }

// A product's fields that differ from those of an empty record, in a fixed order.
QString summary(const Product& product) {
    // summary builds a text of only the fields that differ from their empty value, as name=value,
    // with flags as bare names, so each expected text lists only what was read. Going by the empty
    // row, an empty record has idText "null" and serverKey "local", which is why those two are
    // compared against those values.
    QStringList fields;
    // The third argument is the value that counts as empty for that field.
    const auto text = [&](const char* name, const QString& value, const QString& empty = {}) {
        if (value != empty) fields << QStringLiteral("%1=%2").arg(QLatin1String(name), value);
    };
    const auto flag = [&](const char* name, bool value) {
        if (value) fields << QLatin1String(name);
    };
    // idText appears only when there is no whole-number id; for example {"id":7.5} gives no id and
    // idText=7.5.
    if (product.id) fields << QStringLiteral("id=%1").arg(*product.id);
    if (!product.id) text("idText", product.idText, QStringLiteral("null"));
    text("type", product.type);
    text("title", product.title);
    text("serverLine", product.serverLine);
    text("serverKey", product.serverKey, QStringLiteral("local"));
    flag("active", product.active);
    flag("expired", product.expired);
    text("expiry", product.expiry.value_or(QString()));
    if (product.daysRemaining) fields << QStringLiteral("days=%1").arg(*product.daysRemaining);
    text("token", product.configToken.value_or(QString()));
    // Each server entry is key:name, with - for a missing key, then :premium and :malformed when
    // set. For example, {} gives "-:" plus the trailing colon added for a plain keyless entry, so
    // "-::". An entry with key nyc, tier premium and no name gives "nyc:nyc:premium", since the
    // name falls back to the key.
    if (!product.servers.isEmpty()) {
        QStringList servers;
        for (const ServerChoice& server : product.servers) {
            QString entry = server.key.value_or(QStringLiteral("-")) + u':' + server.name;
            if (server.premium) entry += QStringLiteral(":premium");
            if (server.malformed) entry += QStringLiteral(":malformed");
            if (!server.key && !server.premium && !server.malformed) entry += u':';
            servers << entry;
        }
        fields << QStringLiteral("servers=[%1]").arg(servers.join(QStringLiteral(", ")));
    }
    // The flag shows whether the product holds a malformed value at all, not what that value is.
    flag("malformed", product.malformed.has_value());
    return fields.join(u' ');
}

// utc and local build the same wall time in universal time and in the process's zone; local
// depends on the TZ set in initTestCase.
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

// Each test gets a fresh AccountWorld whose fixed clock stands at 2024-06-15 12:00 UTC. The
// pointers are borrowed from the world and are usable only between init and cleanup.
class CatalogueTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<AccountWorld> world_;
    TestHttpServer* server_ = nullptr;
    MemorySecureStore* store_ = nullptr;
    // The fixed clock is the source of "now" for the expiry checks.
    FixedClock* clock_ = nullptr;

    ApiService& api() { return world_->api(); }

    // The elements are wrapped under the products key, in the shape of the service's reply.
    void serveProducts(const QJsonArray& elements) {
        server_->setRoute("GET", "/api/products",
                          Route::json(QJsonDocument(QJsonObject{{"products", elements}}).toJson()));
    }

private slots:
    // TZ has to be set and tzset called before any local() reading. The check proves the zone took
    // effect: local midnight on 1 March 2024 is 05:00 UTC under Toronto's UTC-5.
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
        // Noon sits between the 11:59:59 and 12:00:01 expiry rows, one second on either side.
        clock_->moment = utc(2024, 6, 15, 12);
    }
    void cleanup() { world_.reset(); }

    // Titles come from the type: router becomes Router VPN, wg becomes VPN, pair becomes Router
    // Pair and endpoint becomes Endpoint Device. Any other type, including wg in capitals, is
    // shown as it is. type beats product_type unless it is null, and server_name beats server in
    // the same way. A server_name that is not text shows no line, but the key is still read.
    void readsEachProduct_data() {
        QTest::addColumn<QByteArray>("element");
        QTest::addColumn<QString>("expected");  // the fields that differ from an empty record
        QTest::newRow("nothing to go on") << QByteArray("{}") << "";
        QTest::newRow("product_type alone")
            << QByteArray(R"({"product_type":"router"})") << "type=router title=Router VPN";
        QTest::newRow("type wins over product_type")
            << QByteArray(R"({"type":"wg","product_type":"router"})") << "type=wg title=VPN";
        QTest::newRow("null type falls back to product_type")
            << QByteArray(R"({"type":null,"product_type":"pair"})")
            << "type=pair title=Router Pair";
        QTest::newRow("endpoint") << QByteArray(R"({"type":"endpoint"})")
                                  << "type=endpoint title=Endpoint Device";
        QTest::newRow("other letter case is not translated")
            << QByteArray(R"({"type":"WG"})") << "type=WG title=WG";
        QTest::newRow("unknown type shown as it is")
            << QByteArray(R"({"type":"satellite"})") << "type=satellite title=satellite";
        QTest::newRow("server_name wins over server")
            << QByteArray(R"({"server_name":"Toronto","server":"ca-tor"})")
            << "serverLine=Toronto serverKey=ca-tor";
        QTest::newRow("null server_name falls back to server")
            << QByteArray(R"({"server_name":null,"server":"ca-tor"})")
            << "serverLine=ca-tor serverKey=ca-tor";
        QTest::newRow("server name that is not a text shows nothing")
            << QByteArray(R"({"server_name":5,"server":"ca-tor"})") << "serverKey=ca-tor";
        QTest::newRow("expiry in the past")
            << QByteArray(R"({"expiry_date":"2024-06-15T11:59:59Z"})")
            << "expired expiry=2024-06-15T11:59:59Z";
        QTest::newRow("expiry in the future")
            << QByteArray(R"({"expiry_date":"2024-06-15T12:00:01Z"})")
            << "expiry=2024-06-15T12:00:01Z";
        // An expiry that does not parse is kept as text but never counts as expired.
        QTest::newRow("expiry that does not parse")
            << QByteArray(R"({"expiry_date":"last year"})") << "expiry=last year";
        QTest::newRow("null expiry") << QByteArray(R"({"expiry_date":null})") << "";
        QTest::newRow("null available_servers is none")
            << QByteArray(R"({"available_servers":null})") << "";
        QTest::newRow("available_servers in order")
            << QByteArray(R"({"available_servers":[{"server_key":"nyc","tier":"premium"},{},
                                                   {"server_name":"Paris","server_key":"par"}]})")
            << "servers=[nyc:nyc:premium, -::, par:Paris]";
        QTest::newRow("the service's own fields")
            << QByteArray(R"({"id":7,"config_token":"tok","is_active":true,"days_remaining":3,
                             "extra":{"nested":[1,"two"]}})")
            << "id=7 active days=3 token=tok";
        // Only JSON true and JSON numbers count; the strings "true" and "3" leave both fields
        // unset.
        QTest::newRow("only exactly true is active")
            << QByteArray(R"({"is_active":"true","days_remaining":"3"})") << "";
        QTest::newRow("an id that is not a whole number is none")
            << QByteArray(R"({"id":7.5})") << "idText=7.5";
        QTest::newRow("an empty token is none") << QByteArray(R"({"config_token":""})") << "";
        // What only the background cache run refuses.
        QTest::newRow("a token that is not a text")
            << QByteArray(R"({"config_token":5})") << "malformed";
        // Servers that are not a list mark the record malformed only when it has a token; the next
        // row, without one, reads as nothing at all.
        QTest::newRow("servers not a list, with a token")
            << QByteArray(R"({"config_token":"tok","available_servers":"nyc"})")
            << "token=tok malformed";
        QTest::newRow("servers not a list, without a token")
            << QByteArray(R"({"available_servers":"nyc"})") << "";
        // A key that is not text marks that server malformed, and a non-object element such as 5
        // becomes an empty, malformed server.
        QTest::newRow("a server key that is not a text")
            << QByteArray(R"({"available_servers":[{"server_key":1,"server_name":"One"}, 5]})")
            << "servers=[-:One:malformed, -::malformed]";
    }
    // The second, well-formed product shows that one element's oddities do not disturb the next
    // and that order is kept.
    void readsEachProduct() {
        QFETCH(QByteArray, element);
        QFETCH(QString, expected);
        const QJsonObject second = object(R"({"id":2,"type":"wg"})");
        serveProducts({QJsonDocument::fromJson(element).object(), second});
        const QList<Product> products = awaitTask(api().getProducts());
        QCOMPARE(products.size(), 2);
        QCOMPARE(summary(products.at(0)), expected);
        QCOMPARE(products.at(1).id, 2);  // order kept
    }

    // List requests are GETs that still send the bearer token and a JSON content type.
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

    // The same checks run against each of the three list routes and their keys.
    void listsFailAlike_data() {
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<QString>("key");
        QTest::newRow("products") << QByteArray("/api/products") << QStringLiteral("products");
        QTest::newRow("servers") << QByteArray("/api/servers") << QStringLiteral("servers");
        QTest::newRow("plans") << QByteArray("/api/plans") << QStringLiteral("plans");
    }
    void listsFailAlike() {
        QFETCH(QByteArray, path);
        QFETCH(QString, key);
        // The number of elements the list arrived with.
        const auto call = [this, key]() -> QCoro::Task<qsizetype> {
            if (key == u"products") co_return (co_await api().getProducts()).size();
            if (key == u"servers") co_return (co_await api().getServers()).size();
            const PlanCatalogue plans = co_await api().getPlans();
            co_return plans.listedAny ? plans.offered.size() : 0;
        };
        const auto body = [&key](const char* list) {
            return QByteArray("{\"") + key.toUtf8() + "\":" + list + "}";
        };
        server_->setRoute("GET", path, Route::json(body(R"([{"plan_key":"a"},{"plan_key":"b"}])")));
        QCOMPARE(awaitTask(call()), 2);

        // An error reply is a failure, not an empty list; a reply without the key is empty.
        server_->setRoute("GET", path, Route::json(R"({"error":"Unauthorized"})", 401));
        QVERIFY(failureOf(call).contains("401"));
        server_->setRoute("GET", path, Route::json(R"({"error":"Internal"})", 500));
        QVERIFY(failureOf(call).contains("500"));
        server_->setRoute("GET", path, Route::json(R"({"note":"none"})"));
        QCOMPARE(awaitTask(call()), 0);
        server_->setRoute("GET", path, Route::json(body("null")));
        QCOMPARE(awaitTask(call()), 0);

        // A key holding an object instead of a list, or a reply that is itself a list, is a
        // TypeError.
        server_->setRoute("GET", path, Route::json(body("{}")));
        QVERIFY(failureOf(call).startsWith("TypeError"));
        server_->setRoute("GET", path, Route::json("[]"));
        QVERIFY(failureOf(call).startsWith("TypeError"));
    }

    // Each of the four servers is kept even when odd: a non-text key reads as none, and the bare
    // string "paris" gives an entry with no name.
    void readsServersAndPlans() {
        server_->setRoute("GET", "/api/servers", Route::json(R"({"servers":[
            {"key":"nyc","name":"New York"}, {}, {"key":5,"name":"Five"}, "paris"]})"));
        const QList<ServerListEntry> servers = awaitTask(api().getServers());
        QCOMPARE(servers.size(), 4);
        QCOMPARE(servers.at(0).key, u"nyc");
        QCOMPARE(servers.at(0).name, u"New York");
        QVERIFY(!servers.at(1).key && !servers.at(1).name);
        QVERIFY(!servers.at(2).key);
        QVERIFY(!servers.at(3).name);

        // "pair" and plans that cannot be drawn are not offered, yet the list has arrived.
        server_->setRoute("GET", "/api/plans", Route::json(R"({"plans":[
            {"plan_key":"pair"}, {"plan_key":"basic","amounts":"9"}, {"plan_key":3},
            {"plan_key":"pro","amounts":12.5,"tier":"premium","has_trial":true,"label":"Pro"},
            {"plan_key":"lite","amounts":null,"has_trial":"yes"}]})"));
        // Of the five plans only pro and lite are offered, in their order: pair is never offered,
        // and text amounts or a non-text plan_key drop a plan. For lite, null amounts gives a
        // price of 0, has_trial "yes" is not a trial, and the label falls back to the key.
        const PlanCatalogue plans = awaitTask(api().getPlans());
        QVERIFY(plans.listedAny);
        QCOMPARE(plans.offered.size(), 2);
        const Plan& pro = plans.offered.at(0);
        QCOMPARE(pro.key, u"pro");
        QVERIFY(pro.premium && pro.trial);
        QCOMPARE(pro.price, 12.5);
        QCOMPARE(pro.label, u"Pro");
        const Plan& lite = plans.offered.at(1);
        QVERIFY(!lite.premium && !lite.trial);
        QCOMPARE(lite.price, 0.0);
        QCOMPARE(lite.label, u"lite");

        server_->setRoute("GET", "/api/plans", Route::json(R"({"plans":[{"plan_key":"pair"}]})"));
        const PlanCatalogue pairOnly = awaitTask(api().getPlans());
        // listedAny separates a list that arrived but offers nothing from a reply with no list.
        QVERIFY(pairOnly.listedAny && pairOnly.offered.isEmpty());
    }

    // One bad element, or a wrong shape for the list or the reply, fails the whole call rather
    // than dropping the element.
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

    // A date alone is local midnight. Each separator is optional on its own, and a sign allows
    // years of up to six digits, so ten bare digits such as 2024030101 read as year 202403, month
    // 01, day 01. QDate has no year 0, so year 0 is QDate year -1 and -44 is -45. An offset
    // converts to UTC: 10:30+01:00 is 09:30 and 10:30 -0530 is 16:00.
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
        // The fraction is cut, not rounded: .123999999 gives 123 ms, not 124.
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
        // A second of 60 reads as the start of the next minute, which here rolls over into the
        // next year.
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

    // The refused forms are short or seven-digit years, one-digit months or days, other
    // separators, a doubled sign, impossible dates, a bare or lower-case T, two blanks, one or
    // three hour digits, 24:00, out-of-range minutes and seconds, fractions on hours or minutes, a
    // trailing dot or colon, Z with no time, a doubled Z, short or out-of-range offsets, zone
    // names, surrounding blanks and non-ASCII digits.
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
            // The newline is written as \n in the row name so that the name prints on one line.
            QTest::newRow(qPrintable(QString(text).replace(u'\n', QStringLiteral("\\n")))) << text;
        }
    }
    void rejectsOtherTexts() {
        QFETCH(QString, text);
        // An expiry that cannot be read is never treated as expired.
        QCOMPARE(parseExpiryDate(text), std::nullopt);
        QVERIFY(!api()._isExpired(text));
    }

    // A product is expired only when now is strictly after the expiry instant. A bare date is
    // local midnight, so "2024-03-01" at 00:00:00.001 UTC is not yet expired, since in Toronto
    // that midnight is 05:00 UTC. A fraction of .0005 s truncates to 0 ms. The skipped local time
    // 02:30 becomes 03:00 EDT, which is 07:00 UTC.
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
        // The clock's reading is in local time here, and the comparison is by instant, not by wall
        // time.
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
        // _isExpired takes its "now" from the fixed clock set here.
        clock_->moment = now;
        QCOMPARE(api()._isExpired(expiry), expired);
    }

    // A product with no expiry is never expired.
    void noExpiryIsNotExpired() { QVERIFY(!api()._isExpired(std::nullopt)); }
};

// QTEST_MAIN supplies main(), and the moc include is needed for the Q_OBJECT class declared in
// this file.
QTEST_MAIN(CatalogueTest)
#include "tst_catalogue.moc"
