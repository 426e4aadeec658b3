/*
 * Builds the product records the client reads from the service's product list, one per element and
 * in the same order. normalisedProducts makes one ExpiryReader for the whole call and passes it to
 * normalised for each element. normalised starts from a copy of the element and fills the derived
 * keys. An element that fails a type check throws and ends the call, so no partial list is
 * returned.
 */
#include "services/product_record.h"

#include "core/errors.h"
#include "core/http_client.h"
#include "services/expiry_date.h"

#include <QHash>
#include <QJsonArray>

namespace norvane {
namespace {

using http::isNothing;
using http::wrongType;

// Known codes get a display name. Any other text passes through unchanged, e.g. "custom" stays
// "custom" and the empty type stays empty.
QString typeDisplay(const QString& type) {
    if (type == u"wg") return QStringLiteral("VPN");
    if (type == u"router") return QStringLiteral("Router VPN");
    if (type == u"pair") return QStringLiteral("Router Pair");
    if (type == u"endpoint") return QStringLiteral("Endpoint Device");
    return type;
}

}  // namespace

namespace {

// Whether an expiry lies before the list's `now`, remembered by its text: a list of thousands
// shares a few dates, and reading one against the local zone is costly.
class ExpiryReader {
public:
    explicit ExpiryReader(const QDateTime& now) : now_(now) {}

    // An expiry that is nothing is asked every time and never cached. Each distinct text is read
    // once per list, and later hits answer from seen_.
    bool isExpired(const std::optional<QString>& expiry) {
        if (!expiry) return isExpiredAt(std::nullopt, now_);
        const auto known = seen_.constFind(*expiry);
        if (known != seen_.cend()) return *known;
        const bool expired = isExpiredAt(expiry, now_);
        seen_.insert(*expiry, expired);
        return expired;
    }

private:
    // Fixed for the reader's life, so a cached answer never goes stale within one list.
    QDateTime now_;
    QHash<QString, bool> seen_;
};

QJsonObject normalised(const QJsonValue& element, ExpiryReader& expiries) {
    if (!element.isObject()) throw wrongType(QStringLiteral("a product"), "an object", element);
    const QJsonObject source = element.toObject();
    QJsonObject product = source;
    // A key that already holds the value is left as it is: each insert copies the value in.
    const auto set = [&](QLatin1String key, const QJsonValue& value) {
        // The key is skipped when the copied element already holds an equal value.
        if (source.value(key) != value) product.insert(key, value);
    };

    QJsonValue type = source.value(QLatin1String("type"));
    // "type" is tried first, then "product_type", then the empty text. For example,
    // {"product_type":"wg"} gains "type":"wg" and "type_display":"VPN".
    if (isNothing(type)) type = source.value(QLatin1String("product_type"));
    if (isNothing(type)) type = QString();
    // Checked after the fallbacks, so a "type" that is nothing with a numeric "product_type" still
    // throws.
    if (!type.isString()) throw wrongType(QStringLiteral("the product type"), "a string", type);
    set(QLatin1String("type"), type);
    set(QLatin1String("product_type"), type);
    set(QLatin1String("type_display"), typeDisplay(type.toString()));

    // Tries "server_name", then "server", then the empty text. The value is not type-checked, so a
    // non-text is copied as it stands.
    QJsonValue serverDisplay = source.value(QLatin1String("server_name"));
    if (isNothing(serverDisplay)) serverDisplay = source.value(QLatin1String("server"));
    if (isNothing(serverDisplay)) serverDisplay = QString();
    set(QLatin1String("server_display"), serverDisplay);

    const QJsonValue expiry = source.value(QLatin1String("expiry_date"));
    // Checked before the expiry is read, so a bad date throws rather than being taken as no date.
    if (!isNothing(expiry) && !expiry.isString()) {
        throw wrongType(QStringLiteral("\"expiry_date\""), "a string", expiry);
    }
    set(QLatin1String("is_expired"),
        expiries.isExpired(isNothing(expiry) ? std::nullopt : std::optional(expiry.toString())));

    const QJsonValue servers = source.value(QLatin1String("available_servers"));
    set(QLatin1String("available_servers"), isNothing(servers) ? QJsonArray() : servers);
    return product;
}

}  // namespace

QJsonArray normalisedProducts(const QJsonArray& elements, const QDateTime& now) {
    // Shared across all elements so that repeated dates are read once.
    ExpiryReader expiries(now);
    QJsonArray products;
    for (const QJsonValue& element : elements) products.append(normalised(element, expiries));
    return products;
}

}  // namespace norvane
