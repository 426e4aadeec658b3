// Checkout start, renewal request and the Stayport link against the in-test account service.
#include "core/endpoints.h"
#include "core/errors.h"
#include "platform/platform.h"
#include "services/account_request.h"
#include "services/api_service.h"
#include "support/await_task.h"
#include "support/fakes/fake_url_launcher.h"
#include "support/test_environment.h"
#include "support/test_http_server.h"
#include "support/unit_account.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace norvane;
using namespace norvane::test;

namespace {
// Raw strings name addresses by placeholder: a "//" inside one misleads moc's scanner.
QByteArray withAddresses(QByteArray text) {
    // QByteArray::replace works on this copy in place and returns a reference, so the three
    // substitutions chain and run in the order written.
    return text
        .replace("PAGE",
                 "https:"
                 "//pay.example.com/c/1")
        .replace("PLAINPAGE",
                 "http:"
                 "//pay.example.com/c/1")
        .replace("LOCALFILE",
                 "file:"
                 "///etc/passwd");
}
// Unparseable or non-object text gives an empty QJsonObject, because fromJson yields a null
// document whose object() is empty.
QJsonObject json(const QByteArray& text) {
    return QJsonDocument::fromJson(withAddresses(text)).object();
}
}  // namespace

// Every test gets a fresh account world. store_, launcher_ and server_ are raw pointers into it
// and are valid only until cleanup resets it.
class CheckoutTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<AccountWorld> world_;
    MemorySecureStore* store_ = nullptr;
    FakeUrlLauncher* launcher_ = nullptr;
    TestHttpServer* server_ = nullptr;

    ApiService& api() { return world_->api(); }

private slots:
    void init() {
        world_ = std::make_unique<AccountWorld>();
        QVERIFY(world_->start());
        server_ = &world_->server;
        store_ = world_->client.fakes.store;
        // The token is written through the store's own write and awaited, so every request here
        // carries "Bearer tok-1".
        awaitTask(store_->write("jwt_token", "tok-1"));
        launcher_ = world_->client.fakes.launcher;
    }
    void cleanup() { world_.reset(); }

    // An empty "expected" means startSubscription must throw. An empty "opened" means the launcher
    // must receive nothing.
    void startSubscription_data() {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("browserStarts");
        QTest::addColumn<QByteArray>("expected");  // the checkout result; empty: the call fails
        QTest::addColumn<QString>("opened");       // the address given to the browser, if any

        const QString page = withAddresses("PAGE");
        // A 200 reply without an address gives success false with a fixed error. It adds no trial
        // fields and opens no browser.
        QTest::newRow("no address")
            << 200 << QByteArray(R"({"has_trial":true})") << true << QByteArray(R"({"success":false,
                                                      "error":"No checkout URL returned"})")
            << QString();
        QTest::newRow("null address")
            << 200 << QByteArray(R"({"checkout_url":null})") << true
            << QByteArray(R"({"success":false,"error":"No checkout URL returned"})") << QString();
        // When the trial keys are absent they default to false and 0, and "error" is present as
        // null.
        QTest::newRow("opened, trial keys missing")
            << 200 << QByteArray(R"({"checkout_url":"PAGE"})") << true
            << QByteArray(R"({"success":true,"checkout_url":"PAGE",
                              "has_trial":false,"trial_days":0,"error":null})")
            << page;
        // The trial values are copied without conversion: the text "yes" stays text.
        QTest::newRow("trial keys copied as they are")
            << 200 << QByteArray(R"({"checkout_url":"PAGE","has_trial":"yes",
                              "trial_days":3})")
            << true << QByteArray(R"({"success":true,"checkout_url":"PAGE",
                              "has_trial":"yes","trial_days":3,"error":null})")
            << page;
        // The address still reaches the launcher. When the launcher returns false, the result
        // keeps the address and trial fields but reports failure with the browser error.
        QTest::newRow("browser does not start")
            << 200 << QByteArray(R"({"checkout_url":"PAGE"})") << false
            << QByteArray(R"({"success":false,"checkout_url":"PAGE",
                              "has_trial":false,"trial_days":0,
                              "error":"Could not open browser"})")
            << page;
        // Only status 200 counts. A 201 takes the error path, passing on the service's own error
        // text, and opens nothing.
        QTest::newRow("201 is not success")
            << 201 << QByteArray(R"({"checkout_url":"PAGE","error":"Plan closed"})") << true
            << QByteArray(R"({"success":false,"error":"Plan closed"})") << QString();
        // An error status with no error text falls back to "Unknown error".
        QTest::newRow("error without text")
            << 400 << QByteArray(R"({})") << true
            << QByteArray(R"({"success":false,"error":"Unknown error"})") << QString();
        // A body that is not JSON makes the call throw instead of returning a result.
        QTest::newRow("HTML error page")
            << 502 << QByteArray("<html>Bad gateway</html>") << true << QByteArray() << QString();
        // An address that is not text makes the call throw before anything is opened. So do the
        // file and script addresses and plain words in the rows below.
        QTest::newRow("address not text")
            << 200 << QByteArray(R"({"checkout_url":5})") << true << QByteArray() << QString();
        QTest::newRow("local file address") << 200 << QByteArray(R"({"checkout_url":"LOCALFILE"})")
                                            << true << QByteArray() << QString();
        QTest::newRow("script address")
            << 200 << QByteArray(R"x({"checkout_url":"javascript:alert(1)"})x") << true
            << QByteArray() << QString();
        QTest::newRow("page in the clear") << 200 << QByteArray(R"({"checkout_url":"PLAINPAGE"})")
                                           << true << QByteArray() << QString();
        QTest::newRow("not an address") << 200 << QByteArray(R"({"checkout_url":"pay here"})")
                                        << true << QByteArray() << QString();
    }
    void startSubscription() {
        QFETCH(int, status);
        QFETCH(QByteArray, reply);
        QFETCH(bool, browserStarts);
        QFETCH(QByteArray, expected);
        QFETCH(QString, opened);
        server_->setRoute("POST", "/api/subscribe", Route::json(withAddresses(reply), status));
        // The value the fake launcher returns when asked to open an address.
        launcher_->answer = browserStarts;

        if (expected.isEmpty()) {
            // Passes when the call throws Error or a type derived from it.
            QVERIFY_THROWS_EXCEPTION(Error, awaitTask(api().startSubscription("std_m")));
        } else {
            const QJsonObject result = awaitTask(api().startSubscription("std_m"));
            QCOMPARE(result, json(expected));
            // "error" is there even when it holds nothing.
            QVERIFY(result.contains("error"));
        }
        // When a page is expected, exactly one address went to the launcher, equal to the one in
        // the reply.
        QCOMPARE(launcher_->opened, opened.isEmpty() ? QList<QUrl>{} : QList<QUrl>{QUrl(opened)});

        // Every outcome, thrown or returned, makes exactly one request, with the plan key alone in
        // the body and the bearer token in the header.
        QCOMPARE(server_->requests.size(), 1);
        const RecordedRequest& request = server_->requests.first();
        QCOMPARE(QJsonDocument::fromJson(request.body).object(), json(R"({"plan_key":"std_m"})"));
        QCOMPARE(request.headers.value("authorization"), QByteArray("Bearer tok-1"));
    }

    // https pages are accepted whatever the service base, and the scheme is matched without regard
    // to case. Plain http is accepted only for a loopback host, and only when the service base is
    // itself local http. https with no host, and file addresses, are refused.
    void checkoutAddressesAreSecure_data() {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("serviceBase");
        QTest::addColumn<bool>("accepted");
        const QString web = QStringLiteral("https:") + "//account.example.com";
        const QString local = QStringLiteral("http:") + "//127.0.0.1:8787";
        QTest::newRow("https page") << "https:"
                                       "//pay.example.com/c/1"
                                    << web << true;
        QTest::newRow("https page, capital scheme") << "HTTPS:"
                                                       "//pay.example.com/c"
                                                    << web << true;
        QTest::newRow("http page") << "http:"
                                      "//pay.example.com/c/1"
                                   << web << false;
        // A local service base does not open plain http to hosts that are not loopback.
        QTest::newRow("http page in a development build") << "http:"
                                                             "//pay.example.com/c/1"
                                                          << local << false;
        QTest::newRow("loopback http page in a release build") << "http:"
                                                                  "//127.0.0.1:8787/pay"
                                                               << web << false;
        QTest::newRow("loopback http page in a development build") << "http:"
                                                                      "//127.0.0.1:8787/pay"
                                                                   << local << true;
        QTest::newRow("localhost page in a development build") << "http:"
                                                                  "//localhost:8787/pay"
                                                               << local << true;
        QTest::newRow("IPv6 loopback page in a development build") << "http:"
                                                                      "//[::1]:8787/pay"
                                                                   << local << true;
        QTest::newRow("https without a host") << "https:"
                                                 "///pay"
                                              << web << false;
        QTest::newRow("file") << "file:"
                                 "///etc/passwd"
                              << local << false;
    }
    // Calls the address check directly, with no request or launcher involved.
    void checkoutAddressesAreSecure() {
        QFETCH(QString, address);
        QFETCH(QString, serviceBase);
        QFETCH(bool, accepted);
        QCOMPARE(account::isAcceptedCheckoutAddress(QUrl(address), QUrl(serviceBase)), accepted);
    }

    // The renewal result is the parsed reply whatever the status, so even 404 and 500 do not
    // throw.
    void renewalHandsBackAnyReply_data() {
        QTest::addColumn<int>("status");
        QTest::newRow("200") << 200;
        QTest::newRow("404") << 404;
        QTest::newRow("500") << 500;
    }
    void renewalHandsBackAnyReply() {
        QFETCH(int, status);
        const QByteArray reply = R"({"message":"Renewal requested","code":7})";
        server_->setRoute("POST", "/api/renew-request", Route::json(reply, status));
        QCOMPARE(awaitTask(api().renewRequest(42)), json(reply));
        QCOMPARE(server_->requests.size(), 1);
        // The id goes as a JSON number.
        QCOMPARE(server_->requests.first().body, QByteArray(R"({"product_id":42})"));
        QCOMPARE(server_->requests.first().headers.value("authorization"),
                 QByteArray("Bearer tok-1"));
    }

    // A reply that is a JSON array throws TypeError even with status 200.
    void renewalFailsOnAReplyThatIsNotAnObject() {
        server_->setRoute("POST", "/api/renew-request", Route::json("[1]", 200));
        QVERIFY_THROWS_EXCEPTION(TypeError, awaitTask(api().renewRequest(42)));
    }

    // A launcher answer of false neither throws nor stops the call. The configured site address is
    // passed exactly once.
    void stayportOpensTheSiteWhateverTheBrowserAnswers() {
        launcher_->answer = false;
        awaitTask(api().openUrl());
        QCOMPARE(launcher_->opened, QList<QUrl>{QUrl(endpoints().stayportUrl)});
    }
};

// Runs the tests under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(CheckoutTest)
#include "tst_checkout.moc"
