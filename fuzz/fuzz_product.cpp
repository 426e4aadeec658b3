// The reading of the service's product list. Input: the JSON text of the "products" list.
#include "core/errors.h"
#include "fuzz_support.h"
#include "services/catalogue_records.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace norvane;

namespace {

bool isNothing(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

// What a record must keep of its element, whatever else the element holds.
void checkProduct(const QJsonObject& source, const Product& product) {
    QJsonValue type = source.value("type");
    if (isNothing(type)) type = source.value("product_type");
    if (product.type != type.toString()) fuzz::violated();

    const QJsonValue id = source.value("id");
    if (product.id && (!id.isDouble() || id.toDouble() != double(*product.id))) fuzz::violated();

    const QJsonValue token = source.value("config_token");
    const bool hasToken = token.isString() && !token.toString().isEmpty();
    if (product.configToken.has_value() != hasToken) fuzz::violated();
    if (hasToken && *product.configToken != token.toString()) fuzz::violated();
    // A token that is not a text is the cache run's to refuse, never a connectable product.
    if (!isNothing(token) && !token.isString() && !product.malformed) fuzz::violated();

    const QJsonValue servers = source.value("available_servers");
    const qsizetype listed = servers.isArray() ? servers.toArray().size() : 0;
    if (product.servers.size() != listed) fuzz::violated();
    for (const ServerChoice& server : product.servers) {
        if (server.key && server.malformed) fuzz::violated();
    }
    if (product.expiry && product.expiry != source.value("expiry_date").toString()) {
        fuzz::violated();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QJsonDocument document = QJsonDocument::fromJson(fuzz::bytesOf(data, size));
    const QJsonArray elements =
        document.isArray() ? document.array() : QJsonArray{document.object()};
    const QDateTime now(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);
    QList<Product> products;
    try {
        products = readProducts(elements, now);
    } catch (const TypeError&) {
        // One bad element fails the whole list; each element alone tells which.
        bool anyRefused = false;
        for (const QJsonValue& element : elements) {
            try {
                readProducts(QJsonArray{element}, now);
            } catch (const TypeError&) {
                anyRefused = true;
            }
        }
        if (!anyRefused) fuzz::violated();
        return 0;
    }
    if (products.size() != elements.size()) fuzz::violated();
    for (qsizetype i = 0; i < products.size(); ++i) {
        checkProduct(elements.at(i).toObject(), products.at(i));
    }
    return 0;
}
