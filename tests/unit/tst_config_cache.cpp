// The tunnel-configuration cache and the configuration downloads.
#include "core/app_paths.h"
#include "core/async.h"
#include "core/errors.h"
#include "services/api_service.h"
#include "services/vpn_service.h"
#include "support/await_task.h"
#include "support/test_environment.h"
#include "support/test_http_server.h"
#include "support/unit_account.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

#include <QTimer>

#include <memory>

// Registering Route as a metatype lets it be a QTest column in the download tables.
Q_DECLARE_METATYPE(norvane::test::Route)

using namespace norvane;
using namespace norvane::test;
using namespace std::chrono_literals;

namespace {

// Stands in for the per-user protection: protected bytes carry a marker, so a test can tell
// them from plain ones and see that a file never holds the configuration in the clear.
class MarkerProtection : public DataProtection {
public:
    // Protected bytes are this marker followed by the plain bytes. A test can therefore read a
    // cache file and see the prefix in front of the configuration.
    static inline const QByteArray kMarker = "PROTECTED:";

    // The started counter goes up before any waiting, so a test can see that protection has begun
    // while it is still held. A set failWith throws only after the gate opens.
    QCoro::Task<QByteArray> protect(QByteArray plain) override {
        ++started;
        // Held until the test releases it: a single-shot timer that it starts serves as a latch.
        if (holding) co_await SignalWait(&gate, &QTimer::timeout);
        if (!failWith.isEmpty()) throw Error(failWith);
        co_return kMarker + plain;
    }
    // A zero-delay single-shot fires on the event loop's next pass and resumes a protect that
    // waits on it. With nothing waiting, the timeout simply goes unheard.
    void release() {
        holding = false;
        gate.setSingleShot(true);
        gate.start(0);
    }
    // Data without the marker yields nullopt. The "written without protection" row expects the
    // cache to fall back to the raw file text in that case.
    QCoro::Task<std::optional<QByteArray>> unprotect(QByteArray data) override {
        if (!data.startsWith(kMarker)) co_return std::nullopt;
        co_return data.mid(kMarker.size());
    }

    QString failWith;
    bool holding = false;
    int started = 0;
    QTimer gate;
};

// Every token in these tests contains "tok-" and every configuration "PrivateKey": no log line
// may show either.
const QByteArray kConfigA = "[Interface]\nPrivateKey = aaaa\n";
// Each configuration is 30 bytes: 12 for "[Interface]\n" and 18 for the key line. That is the 30
// behind the "size: 30" and "Read content length: 30" lines below.
const QByteArray kConfigB = "[Interface]\nPrivateKey = bbbb\n";

// Products are read against the current UTC time.
QList<Product> read(const QJsonArray& records) {
    return readProducts(records, QDateTime::currentDateTimeUtc());
}
QList<Product> products(const char* json) { return read(QJsonDocument::fromJson(json).array()); }

// The cache location follows appSupportDirectory(), which initTestCase ties to this test's own
// HOME.
QString cacheDir() { return QDir(appSupportDirectory()).filePath(QStringLiteral("configs")); }

// Builds config_<id>_<key>.conf; for example, product 5 with key "nyc" gives config_5_nyc.conf.
QString fileOf(qint64 productId, const QString& key) {
    return QDir(cacheDir()).filePath(QStringLiteral("config_%1_%2.conf").arg(productId).arg(key));
}

// A cache file or directory passes only when none of these bits is set, which leaves access to the
// owner alone.
constexpr QFileDevice::Permissions kGroupOrOther =
    QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
    QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

}  // namespace

class ConfigCacheTest : public QObject {
    Q_OBJECT

private:
    // home_ lives for the whole run. world_ is rebuilt in every init, while server_ and
    // protection_ only point into it and are valid only between init and cleanup.
    QTemporaryDir home_;
    std::unique_ptr<AccountWorld> world_;
    TestHttpServer* server_ = nullptr;
    MarkerProtection* protection_ = nullptr;
    std::unique_ptr<LogCapture> log_;

    ApiService& api() { return world_->api(); }

    // The log without the directory lookups that every operation writes first.
    QStringList lines() const {
        QStringList kept = log_->lines;
        kept.removeIf([](const QString& line) { return line.startsWith("App support dir: "); });
        return kept;
    }

private slots:
    void initTestCase() {
        // The cache lives in this test's own home, apart from other test runs.
        QVERIFY(home_.isValid());
        // HOME must be set before anything reads appSupportDirectory(). The check right after
        // confirms the directory now lies under the temporary home.
        qputenv("HOME", home_.path().toUtf8());
        QVERIFY(appSupportDirectory().startsWith(home_.path()));
    }

    void init() {
        world_ = std::make_unique<AccountWorld>([this](Platform& platform) {
            // protection_ keeps a pointer to the MarkerProtection that this world's platform now
            // uses for protect and unprotect.
            protection_ =
                replaceWith(platform.dataProtection, std::make_unique<MarkerProtection>());
        });
        QVERIFY(world_->start());
        server_ = &world_->server;
        // The stored session token contains "tok-" on purpose, so cleanup's log scan would catch
        // it if it were ever logged.
        world_->client.fakes.store->entries.insert("jwt_token", "session-tok-jwt");
        // The cache path is cleared both as a directory and as a file, because
        // failuresBecomeOneLine leaves a plain file sitting there.
        QDir(cacheDir()).removeRecursively();
        QFile::remove(cacheDir());
        // Capture starts only after setup, so only lines written during the test itself are
        // checked.
        log_ = std::make_unique<LogCapture>();
    }

    void cleanup() {
        // The log scan checks every line, not just the ones a test compared, so no token or key
        // may leak from any operation.
        for (const QString& line : log_->lines) {
            QVERIFY2(!line.contains("tok-") && !line.contains("PrivateKey"), qPrintable(line));
        }
        // Header names are looked up in lowercase. No request in any test may carry an
        // authorization or content-type header.
        for (const RecordedRequest& request : server_->requests) {
            QVERIFY(!request.headers.contains("authorization"));
            QVERIFY(!request.headers.contains("content-type"));
        }
        log_.reset();
        world_.reset();
    }

    void savesProtectedAndReadsBack() {
        // The added "# café\n" makes the text 37 characters. The logged size is text.size(), a
        // character count, while the file holds 38 UTF-8 bytes after the marker.
        const QString text = QString::fromUtf8(kConfigA) + QStringLiteral("# caf\u00e9\n");
        awaitTask(api().saveConfig(5, text, "nyc"));
        const QString path = QDir::toNativeSeparators(fileOf(5, "nyc"));
        // Every operation writes the directory lookup first, in native separators.
        QCOMPARE(log_->lines.first(),
                 "App support dir: " + QDir::toNativeSeparators(appSupportDirectory()));
        QCOMPARE(lines(), QStringList({"Writing to: " + path,
                                       QStringLiteral("Saved config for product 5 server nyc "
                                                      "size: %1")
                                           .arg(text.size())}));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), MarkerProtection::kMarker + text.toUtf8());
        // The cache file and its directory must both keep group and other bits clear.
        QCOMPARE(QFileInfo(path).permissions() & kGroupOrOther, QFileDevice::Permissions());
        QCOMPARE(QFileInfo(cacheDir()).permissions() & kGroupOrOther, QFileDevice::Permissions());

        // A shorter text replaces the whole file; nothing is left beside it.
        awaitTask(api().saveConfig(5, QString::fromUtf8(kConfigB), "nyc"));
        // The log is cleared so that the comparison below sees only the lines the read writes.
        log_->lines.clear();
        QCOMPARE(awaitTask(api().getConfig(5, "nyc")), QString::fromUtf8(kConfigB));
        QCOMPARE(lines(),
                 QStringList({"Reading config 5/nyc from " + path + " exists: true",
                              QStringLiteral("Read content length: %1").arg(kConfigB.size())}));
        // The listing includes hidden and system entries, so any temporary file left beside the
        // cache file would show up here.
        QCOMPARE(QDir(cacheDir()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                 QStringList({"config_5_nyc.conf"}));
    }

    void readsWhatTheFileHolds_data() {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<QString>("expected");   // null: nothing
        QTest::addColumn<QStringList>("after");  // the lines after "Reading config"
        // A missing file logs only the "Reading config" line. An existing but empty file also
        // answers nothing, yet still logs a length of 0.
        QTest::newRow("missing file") << false << QByteArray() << QString() << QStringList();
        QTest::newRow("empty file")
            << true << QByteArray() << QString() << QStringList({"Read content length: 0"});
        QTest::newRow("protected")
            << true << MarkerProtection::kMarker + kConfigA << QString::fromUtf8(kConfigA)
            << QStringList({"Read content length: 30"});
        QTest::newRow("written without protection is read as it stands")
            << true << kConfigB << QString::fromUtf8(kConfigB)
            << QStringList({"Read content length: 30"});
        // The marker alone unprotects to empty bytes, which answers nothing just as an empty file
        // does.
        QTest::newRow("protected but empty") << true << MarkerProtection::kMarker << QString()
                                             << QStringList({"Read content length: 0"});
        // Bytes that do not decode are caught and logged as a FormatError. getConfig then answers
        // nothing instead of throwing.
        QTest::newRow("not UTF-8") << true << QByteArray("\xc3\x28") << QString()
                                   << QStringList({"Error reading config 5: FormatError: "
                                                   "malformed UTF-8"});
    }
    void readsWhatTheFileHolds() {
        QFETCH(bool, exists);
        QFETCH(QByteArray, stored);
        QFETCH(QString, expected);
        QFETCH(QStringList, after);
        if (exists) {
            QVERIFY(QDir().mkpath(cacheDir()));
            QFile file(fileOf(5, "default"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(stored);
        }
        // Without a server key, the file of the key "default" is read.
        const std::optional<QString> text = awaitTask(api().getConfig(5));
        // A null expected value stands for nullopt. When the text is present it must also match
        // exactly.
        QCOMPARE(text.has_value(), !expected.isNull());
        if (text) QCOMPARE(*text, expected);
        const QString reading =
            QStringLiteral("Reading config 5/default from %1 exists: %2")
                .arg(QDir::toNativeSeparators(fileOf(5, "default")), exists ? "true" : "false");
        QCOMPARE(lines(), QStringList({reading}) + after);
    }

    void unsafeServerKeysNeverNameAFile_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("slash") << QStringLiteral("../escape");
        QTest::newRow("backslash") << QStringLiteral("a\\b");
        QTest::newRow("colon") << QStringLiteral("c:d");
        QTest::newRow("dot") << QStringLiteral(".");
        QTest::newRow("dot dot") << QStringLiteral("..");
    }
    // Keys holding a path separator, a colon, or nothing but dots are refused before any file
    // work. There is no log line, no cache directory, and, for cacheAllConfigs, no request.
    void unsafeServerKeysNeverNameAFile() {
        QFETCH(QString, key);
        awaitTask(api().saveConfig(5, QString::fromUtf8(kConfigA), key));
        QCOMPARE(awaitTask(api().getConfig(5, key)), std::nullopt);
        QVERIFY(log_->lines.isEmpty());
        QVERIFY(!QFileInfo::exists(cacheDir()));

        const QJsonArray list = {
            QJsonObject{{"id", 5},
                        {"config_token", "tok-five"},
                        {"available_servers", QJsonArray{QJsonObject{{"server_key", key}}}}}};
        awaitTask(api().cacheAllConfigs(read(list)));
        QVERIFY(server_->requests.isEmpty());
        QVERIFY(log_->lines.isEmpty());
    }

    void failuresBecomeOneLine() {
        // With failWith set, protect throws and the save logs it as a single line. No file is left
        // behind.
        protection_->failWith = QStringLiteral("Protection error: no user key");
        awaitTask(api().saveConfig(5, QString::fromUtf8(kConfigA)));
        QCOMPARE(lines().last(),
                 QStringLiteral("Error saving config 5: Protection error: no user key"));
        QVERIFY(!QFileInfo::exists(fileOf(5, "default")));

        // A file where the cache directory belongs: every operation reports and goes on.
        QVERIFY(QDir(cacheDir()).removeRecursively());
        QFile blocker(cacheDir());
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        log_->lines.clear();
        awaitTask(api().saveConfig(5, QString::fromUtf8(kConfigA)));
        QCOMPARE(awaitTask(api().getConfig(5)), std::nullopt);
        awaitTask(api().clearConfigs());
        const QStringList failures = lines();
        QCOMPARE(failures.size(), 3);
        QVERIFY(failures[0].startsWith("Error saving config 5: Cannot create directory"));
        QVERIFY(failures[1].startsWith("Error reading config 5: Cannot create directory"));
        QVERIFY(failures[2].startsWith("Error clearing configs: Cannot create directory"));
    }

    // Clearing must leave no cache path and log nothing, whether the directory was missing or
    // full.
    void clearConfigsLeavesNoCache_data() {
        QTest::addColumn<bool>("filled");
        QTest::newRow("cache directory missing") << false;
        QTest::newRow("cache holding files") << true;
    }
    void clearConfigsLeavesNoCache() {
        QFETCH(bool, filled);
        if (filled) {
            awaitTask(api().saveConfig(1, QString::fromUtf8(kConfigA)));
            awaitTask(api().saveConfig(2, QString::fromUtf8(kConfigB), "nyc"));
        }
        log_->lines.clear();
        awaitTask(api().clearConfigs());
        QVERIFY(!QFileInfo::exists(cacheDir()));
        QVERIFY(lines().isEmpty());
    }

    void cachesWhatTheRecordsOffer() {
        // Only these four targets answer with a body. The 404s for "gone" and tok-six add no log
        // line, as the expected lines below show.
        server_->setRoute("GET", "/get-config/tok-four", Route{200, {}, kConfigA});
        server_->setRoute("GET", "/get-config/tok-five?server=nyc", Route{200, {}, kConfigA});
        server_->setRoute("GET", "/get-config/tok-five?server=ams", Route{200, {}, kConfigB});
        server_->setRoute("GET", "/get-config/tok-five?server=default", Route{200, {}, kConfigB});
        // tok-five?server=gone and tok-six answer 404.
        awaitTask(api().cacheAllConfigs(products(R"([
            {"id": 1, "type": "pair", "config_token": "tok-pair"},
            {"id": 2, "type": null, "product_type": "pair", "config_token": "tok-pair"},
            {"id": 3, "type": "wg"},
            {"id": 4, "type": "wg", "config_token": "", "available_servers": []},
            {"id": 4, "type": "wg", "config_token": "tok-four", "available_servers": []},
            {"id": 5, "product_type": "router", "config_token": "tok-five", "available_servers": [
                {"server_key": "nyc"}, {"server_key": "ams", "tier": "premium"},
                {"server_name": "No key"}, {"server_key": "gone"}, {"server_key": "../up"}]},
            {"id": 6, "config_token": "tok-six"}
        ])")));

        QList<QByteArray> targets;
        for (const RecordedRequest& request : server_->requests) targets.append(request.target);
        // Targets arrive in record order and, within a record, in server order, so the downloads
        // run one after another.
        QCOMPARE(targets,
                 QList<QByteArray>({"/get-config/tok-four", "/get-config/tok-five?server=nyc",
                                    "/get-config/tok-five?server=ams",
                                    "/get-config/tok-five?server=default",
                                    "/get-config/tok-five?server=gone", "/get-config/tok-six"}));
        const auto written = [](int id, const char* key) {
            return QStringList({"Writing to: " + QDir::toNativeSeparators(fileOf(id, key)),
                                QStringLiteral("Saved config for product %1 server %2 size: 30")
                                    .arg(id)
                                    .arg(key)});
        };
        // A product without servers logs only the save lines. A server download also logs a
        // "Cached config" line.
        QCOMPARE(lines(), written(4, "default") + written(5, "nyc") +
                              QStringList({"Cached config for product 5 server nyc"}) +
                              written(5, "ams") +
                              QStringList({"Cached config for product 5 server ams"}) +
                              written(5, "default") +
                              QStringList({"Cached config for product 5 server default"}));
        QCOMPARE(awaitTask(api().getConfig(4)), QString::fromUtf8(kConfigA));
        QCOMPARE(awaitTask(api().getConfig(5, "nyc")), QString::fromUtf8(kConfigA));
        QCOMPARE(awaitTask(api().getConfig(5, "ams")), QString::fromUtf8(kConfigB));
        // The four files are 4/default and 5/nyc, 5/ams and 5/default.
        QCOMPARE(QDir(cacheDir()).entryList(QDir::Files).size(), 4);
    }

    void failedDownloadsAreLoggedAndPassedOver_data() {
        QTest::addColumn<QByteArray>("product");
        QTest::addColumn<QByteArray>("target");
        QTest::addColumn<Route>("route");
        QTest::addColumn<QString>("line");
        // The slow route answers after 300 ms, well past the 100 ms limit that the test body sets
        // for delayed routes.
        Route slow{200, {}, kConfigA, 300ms};
        Route malformed{200, {{"Content-Type", "application/json"}}, "\xc3\x28"};
        QTest::newRow("time-out without servers")
            << QByteArray(R"({"id": 8, "config_token": "tok-slow"})")
            << QByteArray("/get-config/tok-slow") << slow
            << "Failed to cache config for product 8: TimeoutError: no complete reply within 0.1 "
               "seconds";
        QTest::newRow("time-out of a server entry")
            << QByteArray(R"({"id": 8, "config_token": "tok-slow",
                             "available_servers": [{"server_key": "nyc"}]})")
            << QByteArray("/get-config/tok-slow?server=nyc") << slow
            << "Failed to cache config for product 8 server nyc: TimeoutError: no complete reply "
               "within 0.1 seconds";
        QTest::newRow("undecodable configuration")
            << QByteArray(R"({"id": 8, "config_token": "tok-bad",
                             "available_servers": [{"server_key": "nyc"}]})")
            << QByteArray("/get-config/tok-bad?server=nyc") << malformed
            << "Failed to cache config for product 8 server nyc: FormatError: malformed UTF-8";
        // The id 1000000 must appear in full in the log line.
        QTest::newRow("a large id is shown whole")
            << QByteArray(R"({"id": 1000000, "config_token": "tok-bad",
                             "available_servers": [{"server_key": "nyc"}]})")
            << QByteArray("/get-config/tok-bad?server=nyc") << malformed
            << "Failed to cache config for product 1000000 server nyc: FormatError: malformed "
               "UTF-8";
        // An id that is not an integer fails only this product with a logged TypeError, and the
        // run goes on. Contrast malformedRecordEndsTheRun.
        QTest::newRow("id that is not an integer")
            << QByteArray(R"({"id": "eight", "config_token": "tok-ok"})")
            << QByteArray("/get-config/tok-ok") << Route{200, {}, kConfigA}
            << "Failed to cache config for product eight: TypeError: product \"id\" must be an "
               "integer, got eight";
        // The id 8.0 is logged as 8. The ".." token is refused with a logged Exception and is
        // never requested.
        QTest::newRow("token that would climb out of the path")
            << QByteArray(R"({"id": 8.0, "config_token": ".."})") << QByteArray("/get-config/..")
            << Route{200, {}, kConfigA}
            << "Failed to cache config for product 8: Exception: Configuration token cannot be "
               "sent";
    }
    void failedDownloadsAreLoggedAndPassedOver() {
        QFETCH(QByteArray, product);
        QFETCH(QByteArray, target);
        QFETCH(Route, route);
        QFETCH(QString, line);
        // Short only where the limit is what the row shows: a reply that is meant to arrive must
        // not run into it on a loaded machine.
        Timings quick = shortTimings();
        // Rows with a delay get a 100 ms limit. Every other row gets 30 s, so replies meant to
        // arrive are not cut off.
        quick.requestTimeout = route.delay > 0ms ? 100ms : 30s;
        setTimings(quick);
        server_->setRoute("GET", target, route);
        // Product 9 always follows the row's product, to show that the failure did not stop the
        // run.
        server_->setRoute("GET", "/get-config/tok-next", Route{200, {}, kConfigB});
        QJsonArray list;
        list.append(QJsonDocument::fromJson(product).object());
        list.append(QJsonObject{{"id", 9}, {"config_token", "tok-next"}});
        awaitTask(api().cacheAllConfigs(read(list)));
        // Exactly one failure line is logged, matching the row word for word.
        QCOMPARE(log_->withPrefix("Failed"), QStringList({line}));
        // The run went on with the next product.
        QCOMPARE(server_->requests.last().target, QByteArray("/get-config/tok-next"));
        QVERIFY(QFileInfo::exists(fileOf(9, "default")));
        QVERIFY(!QFileInfo::exists(fileOf(8, "default")) && !QFileInfo::exists(fileOf(8, "nyc")));
    }

    void malformedRecordEndsTheRun_data() {
        QTest::addColumn<QByteArray>("product");
        // A wrong JSON type in a record ends cacheAllConfigs with a TypeError. No request is made,
        // not even for product 9 after it.
        QTest::newRow("config_token not a text") << QByteArray(R"({"id": 8, "config_token": 8})");
        QTest::newRow("available_servers not a list")
            << QByteArray(R"({"id": 8, "config_token": "tok-8", "available_servers": "nyc"})");
        QTest::newRow("server_key not a text") << QByteArray(R"({"id": 8, "config_token": "tok-8",
                             "available_servers": [{"server_key": 1}]})");
        QTest::newRow("server entry not an object")
            << QByteArray(R"({"id": 8, "config_token": "tok-8", "available_servers": ["nyc"]})");
    }
    void malformedRecordEndsTheRun() {
        QFETCH(QByteArray, product);
        QJsonArray list;
        list.append(QJsonDocument::fromJson(product).object());
        list.append(QJsonObject{{"id", 9}, {"config_token", "tok-next"}});
        QVERIFY_THROWS_EXCEPTION(TypeError, awaitTask(api().cacheAllConfigs(read(list))));
        QVERIFY(server_->requests.isEmpty());
    }

    void tokenAndKeyStayInsideTheirComponents_data() {
        QTest::addColumn<QString>("token");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("target");
        // The token is encoded as one path segment, keeping "-_.~" and percent-encoding "/", "?",
        // "#", "%" and the blank. The key is encoded as a query value, so "&", "=", "#", "+" and
        // the blank are escaped as well.
        QTest::newRow("plain") << "tok-Ab_9.~"
                               << "nyc-1" << QByteArray("/get-config/tok-Ab_9.~?server=nyc-1");
        QTest::newRow("slashes and dots in the token")
            << "tok-/../api/plans"
            << "nyc" << QByteArray("/get-config/tok-%2F..%2Fapi%2Fplans?server=nyc");
        QTest::newRow("query and fragment in the token")
            << "tok-?x=1#f"
            << "nyc" << QByteArray("/get-config/tok-%3Fx%3D1%23f?server=nyc");
        QTest::newRow("percent and blank in the token")
            << "tok-100% sure"
            << "nyc" << QByteArray("/get-config/tok-100%25%20sure?server=nyc");
        QTest::newRow("another parameter in the key")
            << "tok-k"
            << "nyc&admin=1" << QByteArray("/get-config/tok-k?server=nyc%26admin%3D1");
        QTest::newRow("fragment, plus and blank in the key")
            << "tok-k"
            << "a#b+c d" << QByteArray("/get-config/tok-k?server=a%23b%2Bc%20d");
    }
    void tokenAndKeyStayInsideTheirComponents() {
        QFETCH(QString, token);
        QFETCH(QString, key);
        QFETCH(QByteArray, target);
        server_->setRoute("GET", target, Route{200, {}, kConfigA});
        const QJsonArray list = {
            QJsonObject{{"id", 1},
                        {"config_token", token},
                        {"available_servers", QJsonArray{QJsonObject{{"server_key", key}}}}}};
        awaitTask(api().cacheAllConfigs(read(list)));
        // fetchConfig, given the token and the key joined by "?server=", must reach the same
        // target as the per-record download. This holds even when the token itself contains "?".
        QCOMPARE(awaitTask(VpnService::fetchConfig(token + "?server=" + key)),
                 QString::fromUtf8(kConfigA));
        QCOMPARE(server_->requests.size(), 2);
        QCOMPARE(server_->requests[0].target, target);
        QCOMPARE(server_->requests[1].target, target);
        QCOMPARE(awaitTask(api().getConfig(1, key)), QString::fromUtf8(kConfigA));
    }

    void fetchConfigAnswersTheText_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("expected");
        // An empty body answers an empty string rather than failing. Without a charset, each byte
        // becomes one character, so the two-byte é arrives as two characters.
        QTest::newRow("empty body") << QByteArray() << QByteArray() << QString("");
        QTest::newRow("no charset is Latin-1")
            << QByteArray("text/plain") << QByteArray("# caf\xc3\xa9") << "# caf\u00c3\u00a9";
        QTest::newRow("UTF-8 charset") << QByteArray("text/plain; charset=utf-8")
                                       << QByteArray("# caf\xc3\xa9") << "# caf\u00e9";
    }
    void fetchConfigAnswersTheText() {
        QFETCH(QByteArray, contentType);
        QFETCH(QByteArray, body);
        QFETCH(QString, expected);
        Route route{200, {}, body};
        if (!contentType.isEmpty()) route.headers = {{"Content-Type", contentType}};
        server_->setRoute("GET", "/get-config/tok-1?server=nyc", route);
        const QString text = awaitTask(VpnService::fetchConfig("tok-1?server=nyc"));
        QCOMPARE(text, expected);
        QCOMPARE(server_->requests.size(), 1);
    }

    void fetchConfigFailures_data() {
        QTest::addColumn<QString>("configPath");
        QTest::addColumn<Route>("route");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("expected");
        const Route slow{200, {}, kConfigA, 300ms};
        // A time-out here reads "Config fetch timed out", wrapped in "Failed to fetch config".
        // This differs from the TimeoutError line logged by cacheAllConfigs.
        QTest::newRow("time-out") << "tok-1" << slow << false
                                  << "Exception: Failed to fetch config: Exception: Config fetch "
                                     "timed out";
        QTest::newRow("404") << "tok-1" << Route{404, {}, "{}"} << false
                             << "Exception: Failed to fetch config: Exception: Server returned 404";
        QTest::newRow("connection refused") << "tok-1" << Route{} << true
                                            << "Exception: Failed to fetch config: Connection "
                                               "refused";
        QTest::newRow("undecodable body")
            << "tok-1" << Route{200, {{"Content-Type", "application/json"}}, "\xc3\x28"} << false
            << "Exception: Failed to fetch config: FormatError: malformed UTF-8";
        // The body is 1024 × 1024 + 1 = 1048577 bytes, one over the limit named in the expected
        // message.
        Route oversized{200, {}, QByteArray(1024 * 1024 + 1, 'x')};
        oversized.stallAfter = 0;
        QTest::newRow("configuration over 1 MiB")
            << "tok-1" << oversized << false
            << "Exception: Failed to fetch config: Reply too large: more than 1 MiB";
        // The ".." token is refused before anything is sent, so the row's route plays no part.
        QTest::newRow("token that would climb out of the path")
            << "..?server=nyc" << Route{} << false
            << "Exception: Failed to fetch config: Exception: Configuration token cannot be sent";
    }
    void fetchConfigFailures() {
        QFETCH(QString, configPath);
        QFETCH(Route, route);
        QFETCH(bool, refused);
        QFETCH(QString, expected);
        // Short only where the limit is what the row shows: a reply that is meant to arrive must
        // not run into it on a loaded machine.
        Timings quick = shortTimings();
        quick.requestTimeout = route.delay > 0ms ? 100ms : 30s;
        setTimings(quick);
        // Every request gets the row's route, whatever its target.
        server_->handler = [route](const RecordedRequest&) { return route; };
        // The service is pointed at port 1 on the loopback address, where this row expects the
        // connection to be refused.
        if (refused) useServiceAt(QStringLiteral("http://127.0.0.1:1"));
        QCOMPARE(failureOf([&] { return VpnService::fetchConfig(configPath); }), expected);
    }

    // The configuration a connection to a server starts with: that server's cached one, else
    // the product's default, else a download that is then cached under the server's key.
    void configForPrefersTheCache_data() {
        QTest::addColumn<QByteArray>("underKey");   // cached under "nyc"; empty: nothing
        QTest::addColumn<QByteArray>("asDefault");  // cached under "default"; empty: nothing
        QTest::addColumn<int>("status");            // of the download
        QTest::addColumn<QByteArray>("expected");   // empty: the call fails
        const QByteArray downloaded = "[Interface]\nPrivateKey = cccc\n";
        // When "nyc" is cached, its text wins and the 404 route is never reached. With only
        // "default" cached, that text is used instead, again without a request.
        QTest::newRow("the server's own") << kConfigA << kConfigB << 404 << kConfigA;
        QTest::newRow("the product's default") << QByteArray() << kConfigB << 404 << kConfigB;
        QTest::newRow("nothing cached: downloaded")
            << QByteArray() << QByteArray() << 200 << downloaded;
        QTest::newRow("nothing cached, download fails")
            << QByteArray() << QByteArray() << 404 << QByteArray();
    }
    void configForPrefersTheCache() {
        QFETCH(QByteArray, underKey);
        QFETCH(QByteArray, asDefault);
        QFETCH(int, status);
        QFETCH(QByteArray, expected);
        if (!underKey.isEmpty()) awaitTask(api().saveConfig(5, QString::fromUtf8(underKey), "nyc"));
        if (!asDefault.isEmpty()) awaitTask(api().saveConfig(5, QString::fromUtf8(asDefault)));
        server_->setRoute("GET", "/get-config/tok-5?server=nyc",
                          Route{status, {}, "[Interface]\nPrivateKey = cccc\n"});
        // Any cached text, under either key, means the server must not be asked at all.
        const bool cached = !underKey.isEmpty() || !asDefault.isEmpty();

        if (expected.isEmpty()) {
            QVERIFY(failureOf([this] {
                        return api().configFor(5, "tok-5", "nyc");
                    }).contains("Server returned 404"));
        } else {
            QCOMPARE(awaitTask(api().configFor(5, "tok-5", "nyc")), QString::fromUtf8(expected));
        }
        QCOMPARE(server_->requests.size(), cached ? 0 : 1);
        // A download is kept for the server; what was cached stays as it was.
        const QByteArray keptUnderKey = cached ? underKey : expected;
        QCOMPARE(
            awaitTask(api().getConfig(5, "nyc")),
            keptUnderKey.isEmpty() ? std::nullopt : std::optional(QString::fromUtf8(keptUnderKey)));
    }

    void orphanTemporaryFilesAreRemovedAtTheRunsStart() {
        QVERIFY(QDir().mkpath(cacheDir()));
        const auto make = [](const QString& path) {
            QFile file(path);
            return file.open(QIODevice::WriteOnly) && file.write(kConfigA) == kConfigA.size();
        };
        // What saves killed between the temporary file and the rename leave behind.
        QVERIFY(make(fileOf(5, "nyc") + ".Ab12Cd"));
        QVERIFY(make(fileOf(6, "default") + ".x9Y8z7"));
        // Cache files, whatever their key, stay.
        QVERIFY(make(fileOf(5, "nyc")));
        // The key "a.conf.b" still yields a name that ends in ".conf", so this file counts as a
        // cache file and stays.
        QVERIFY(make(fileOf(7, "a.conf.b")));
        awaitTask(api().cacheAllConfigs({}));
        QStringList left = QDir(cacheDir()).entryList(QDir::Files | QDir::Hidden);
        left.sort();
        QCOMPARE(left, QStringList({"config_5_nyc.conf", "config_7_a.conf.b.conf"}));
        // Removing the leftovers writes no log line.
        QVERIFY(lines().isEmpty());
    }

    void signOutStopsARunningCache_data() {
        QTest::addColumn<bool>("blockInProtection");
        QTest::newRow("cleared while downloading") << false;
        QTest::newRow("cleared while protecting") << true;
    }
    void signOutStopsARunningCache() {
        QFETCH(bool, blockInProtection);
        Timings patient = shortTimings();
        patient.requestTimeout = 5s;
        setTimings(patient);
        Route held{200, {}, kConfigA};
        // Only the download row holds the "nyc" reply until releaseHeld. The other row instead
        // lets it arrive and stops inside protect.
        held.held = !blockInProtection;
        server_->setRoute("GET", "/get-config/tok-1?server=nyc", held);
        server_->setRoute("GET", "/get-config/tok-1?server=ams", Route{200, {}, kConfigB});
        protection_->holding = blockInProtection;

        // The task is created but not awaited yet. QTRY_COMPARE spins the event loop until the run
        // reaches the held point.
        QCoro::Task<> run = api().cacheAllConfigs(products(R"([{"id": 1,
            "config_token": "tok-1",
            "available_servers": [{"server_key": "nyc"}, {"server_key": "ams"}]}])"));
        if (blockInProtection) {
            QTRY_COMPARE(protection_->started, 1);
        } else {
            QTRY_COMPARE(server_->requests.size(), 1);
        }
        // Clearing during the first server's download or protection must stop the run. "ams" is
        // then never requested, so the request count stays at 1.
        awaitTask(api().clearConfigs());
        // Both are released in either row. The one that is not holding has nothing to resume.
        server_->releaseHeld();
        protection_->release();
        awaitTask(std::move(run));

        QVERIFY(!QFileInfo::exists(cacheDir()));
        QCOMPARE(server_->requests.size(), 1);
        QVERIFY(log_->withPrefix("Cached config").isEmpty());
        QVERIFY(log_->withPrefix("Saved config").isEmpty());
        // Only a save cut off during protection logs the "cleared" error. A cancelled download
        // logs nothing.
        if (blockInProtection) {
            QCOMPARE(log_->withPrefix("Error saving config"),
                     QStringList({"Error saving config 1: Exception: Configuration cache was "
                                  "cleared"}));
        }

        // The next signed-in session caches again.
        awaitTask(api().saveConfig(1, QString::fromUtf8(kConfigB), "nyc"));
        QVERIFY(QFileInfo::exists(fileOf(1, "nyc")));
    }
};

// QTEST_MAIN supplies main() and the application object under which the test runs.
QTEST_MAIN(ConfigCacheTest)
#include "tst_config_cache.moc"
