// The normalisation of the service's product list. Input: the JSON text of the "products" list.
#include "core/errors.h"
#include "fuzz_support.h"
#include "services/product_record.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace norvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QJsonDocument document = QJsonDocument::fromJson(fuzz::bytesOf(data, size));
    const QJsonArray elements =
        document.isArray() ? document.array() : QJsonArray{document.object()};
    const QDateTime now(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);
    for (const QJsonValue& element : elements) {
        QJsonObject product;
        try {
            product = normalisedProducts(QJsonArray{element}, now).first().toObject();
        } catch (const TypeError&) {
            continue;
        }
        const QJsonObject source = element.toObject();
        // Every key the service sent is still there; the set keys have their types.
        for (auto it = source.begin(); it != source.end(); ++it) {
            if (!product.contains(it.key())) fuzz::violated();
        }
        if (!product.value("type").isString() ||
            product.value("type") != product.value("product_type") ||
            !product.value("type_display").isString() || !product.value("is_expired").isBool() ||
            product.value("available_servers").isNull() ||
            product.value("available_servers").isUndefined()) {
            fuzz::violated();
        }
        for (const char* kept : {"id", "config_token", "is_active", "days_remaining"}) {
            if (product.value(kept) != source.value(kept)) fuzz::violated();
        }
    }
    return 0;
}
