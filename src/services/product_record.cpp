#include "services/product_record.h"

#include "core/errors.h"
#include "core/http_client.h"
#include "services/expiry_date.h"

#include <QJsonArray>

namespace norvane {
namespace {

using http::isNothing;
using http::wrongType;

QString typeDisplay(const QString& type) {
    if (type == u"wg") return QStringLiteral("VPN");
    if (type == u"router") return QStringLiteral("Router VPN");
    if (type == u"pair") return QStringLiteral("Router Pair");
    if (type == u"endpoint") return QStringLiteral("Endpoint Device");
    return type;
}

}  // namespace

QJsonObject normalisedProduct(const QJsonValue& element, const QDateTime& now) {
    if (!element.isObject()) throw wrongType(QStringLiteral("a product"), "an object", element);
    const QJsonObject source = element.toObject();
    QJsonObject product = source;

    QJsonValue type = source.value(QLatin1String("type"));
    if (isNothing(type)) type = source.value(QLatin1String("product_type"));
    if (isNothing(type)) type = QString();
    if (!type.isString()) throw wrongType(QStringLiteral("the product type"), "a string", type);
    product.insert(QLatin1String("type"), type);
    product.insert(QLatin1String("product_type"), type);
    product.insert(QLatin1String("type_display"), typeDisplay(type.toString()));

    QJsonValue serverDisplay = source.value(QLatin1String("server_name"));
    if (isNothing(serverDisplay)) serverDisplay = source.value(QLatin1String("server"));
    if (isNothing(serverDisplay)) serverDisplay = QString();
    product.insert(QLatin1String("server_display"), serverDisplay);

    const QJsonValue expiry = source.value(QLatin1String("expiry_date"));
    if (!isNothing(expiry) && !expiry.isString()) {
        throw wrongType(QStringLiteral("\"expiry_date\""), "a string", expiry);
    }
    product.insert(QLatin1String("is_expired"),
                   isExpiredAt(isNothing(expiry) ? std::nullopt : std::optional(expiry.toString()),
                               now));

    const QJsonValue servers = source.value(QLatin1String("available_servers"));
    product.insert(QLatin1String("available_servers"), isNothing(servers) ? QJsonArray() : servers);
    return product;
}


}  // namespace norvane
