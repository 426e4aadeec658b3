// How long turning an account-service reply into JSON takes, for a large product list, against
// the floor of parsing the same bytes with nothing but the JSON reader.
#include "core/http_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace norvane;

namespace {
// Builds a compact JSON object whose "products" array holds count products with four servers each,
// server 0 "premium" and the rest "standard"; 500 products give 2000 server entries. The
// "Montréal" names put multi-byte UTF-8 into the body.
QByteArray productsReply(int count) {
    QJsonArray products;
    for (int i = 0; i < count; ++i) {
        QJsonArray servers;
        for (int s = 0; s < 4; ++s) {
            servers.append(QJsonObject{{"server_key", QStringLiteral("srv-%1").arg(s)},
                                       {"server_name", QStringLiteral("Montr\u00e9al %1").arg(s)},
                                       {"tier", s == 0 ? "premium" : "standard"}});
        }
        products.append(QJsonObject{{"id", i},
                                    {"config_token", QStringLiteral("token-%1").arg(i)},
                                    {"type", "wg"},
                                    {"expiry_date", "2027-03-01T00:00:00Z"},
                                    {"is_active", true},
                                    {"available_servers", servers}});
    }
    return QJsonDocument(QJsonObject{{"products", products}}).toJson(QJsonDocument::Compact);
}
}  // namespace

class ReplyParsingBench : public QObject {
    Q_OBJECT
private slots:
    // Each row runs decodeAndParse with one Content-Type value, so the character-set choice of
    // http::decodeText is timed for both.
    void decodeAndParse_data() {
        QTest::addColumn<QByteArray>("contentType");
        QTest::newRow("utf-8") << QByteArray("application/json");
        QTest::newRow("latin-1") << QByteArray("text/plain");
    }
    void decodeAndParse() {
        QFETCH(QByteArray, contentType);
        // The body is built outside QBENCHMARK so that only decoding and parsing are timed.
        const QByteArray body = productsReply(500);
        QBENCHMARK {
            const QJsonValue value = http::parseJson(http::decodeText(contentType, body));
            Q_UNUSED(value);
        }
    }
    // The floor: the same bytes go straight to QJsonDocument::fromJson with no decoding step, so
    // the gap to decodeAndParse is what the http helpers add.
    void rawParse() {
        const QByteArray body = productsReply(500);
        QBENCHMARK {
            const QJsonDocument document = QJsonDocument::fromJson(body);
            Q_UNUSED(document);
        }
    }
};

// Runs the benchmark slots under a QCoreApplication, with no GUI.
QTEST_GUILESS_MAIN(ReplyParsingBench)
#include "bench_reply_parsing.moc"
