// The catalogue lists (products, servers, plans) and the product record's normalisation.
#include "services/api_service.h"

#include "core/errors.h"
#include "core/http_client.h"
#include "platform/platform.h"
#include "services/account_request.h"
#include "services/expiry_date.h"

namespace norvane {
namespace {

// An absent key and a JSON null both read as nothing.
bool isNothing(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

TypeError wrongType(const QString& what, const QString& expected, const QJsonValue& value) {
    return TypeError(QStringLiteral("TypeError: %1 must be %2, got %3")
                         .arg(what, expected, http::jsonTypeName(value)));
}

// The list under `key` of the reply object; nothing there is an empty list.
QJsonArray replyList(const http::Reply& reply, const QString& key) {
    const QJsonValue value = account::replyObject(reply).value(key);
    if (isNothing(value)) return {};
    if (!value.isArray()) throw wrongType(QStringLiteral("\"%1\"").arg(key), "a list", value);
    return value.toArray();
}

QCoro::Task<QJsonArray> fetchList(QString path, QString key) {
    const http::Reply reply = co_await account::sendWithBearer("GET", path);
    // An error reply (a 401 after the session ended, a 500) is no list: reading it as one would
    // show a paying customer an empty account.
    if (reply.status < 200 || reply.status > 299) {
        throw StatusError(reply.status, QStringLiteral("Exception: The service answered %1 to %2")
                                            .arg(QString::number(reply.status), path));
    }
    co_return replyList(reply, key);
}

QString typeDisplay(const QString& type) {
    if (type == u"wg") return QStringLiteral("VPN");
    if (type == u"router") return QStringLiteral("Router VPN");
    if (type == u"pair") return QStringLiteral("Router Pair");
    if (type == u"endpoint") return QStringLiteral("Endpoint Device");
    return type;
}

// The service's product with the keys the rest of the client relies on set; every other key
// stays as the service sent it.
QJsonObject normalisedProduct(const QJsonValue& element) {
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
                   ApiService::_isExpired(isNothing(expiry) ? std::nullopt
                                                            : std::optional(expiry.toString())));

    const QJsonValue servers = source.value(QLatin1String("available_servers"));
    product.insert(QLatin1String("available_servers"), isNothing(servers) ? QJsonArray() : servers);
    return product;
}

}  // namespace

QCoro::Task<QJsonArray> ApiService::getProducts() {
    const QJsonArray listed =
        co_await fetchList(QStringLiteral("/api/products"), QStringLiteral("products"));
    QJsonArray products;
    for (const QJsonValue& element : listed) products.append(normalisedProduct(element));
    co_return products;
}

QCoro::Task<QJsonArray> ApiService::getServers() {
    co_return co_await fetchList(QStringLiteral("/api/servers"), QStringLiteral("servers"));
}

QCoro::Task<QJsonArray> ApiService::getPlans() {
    co_return co_await fetchList(QStringLiteral("/api/plans"), QStringLiteral("plans"));
}

bool ApiService::_isExpired(const std::optional<QString>& expiry) {
    if (!expiry) return false;
    const std::optional<QDateTime> moment = parseExpiryDate(*expiry);
    return moment && Seam<Clock>::get().now() > *moment;
}

}  // namespace norvane
