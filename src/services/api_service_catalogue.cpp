// The catalogue lists: products, servers, plans.
#include "services/api_service.h"

#include "core/errors.h"
#include "core/http_client.h"
#include "platform/clock.h"
#include "services/account_request.h"
#include "services/expiry_date.h"

namespace norvane {
namespace {

using http::isNothing;
using http::wrongType;

// The list under `key` of the reply object; nothing there is an empty list.
QJsonArray replyList(const http::Reply& reply, const QString& key) {
    const QJsonValue value = account::replyObject(reply).value(key);
    if (isNothing(value)) return {};
    if (!value.isArray()) throw wrongType(QStringLiteral("\"%1\"").arg(key), "a list", value);
    return value.toArray();
}

}  // namespace

QCoro::Task<QJsonArray> ApiService::fetchList(QString path, QString key) {
    const http::Reply reply = co_await sendWithBearer("GET", path);
    // An error reply (a 401 after the session ended, a 500) is no list: reading it as one would
    // show a paying customer an empty account.
    if (reply.status < 200 || reply.status > 299) {
        throw StatusError(reply.status, QStringLiteral("Exception: The service answered %1 to %2")
                                            .arg(QString::number(reply.status), path));
    }
    co_return replyList(reply, key);
}

QCoro::Task<QList<Product>> ApiService::getProducts() {
    const QJsonArray listed =
        co_await fetchList(QStringLiteral("/api/products"), QStringLiteral("products"));
    co_return readProducts(listed, clock_.now());
}

QCoro::Task<QList<ServerListEntry>> ApiService::getServers() {
    co_return readServers(
        co_await fetchList(QStringLiteral("/api/servers"), QStringLiteral("servers")));
}

QCoro::Task<PlanCatalogue> ApiService::getPlans() {
    co_return readPlans(co_await fetchList(QStringLiteral("/api/plans"), QStringLiteral("plans")));
}

bool ApiService::_isExpired(const std::optional<QString>& expiry) {
    return isExpiredAt(expiry, clock_.now());
}

}  // namespace norvane
