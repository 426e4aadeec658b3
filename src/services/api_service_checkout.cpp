#include "services/api_service.h"

#include "build_settings.h"
#include "core/endpoints.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "platform/url_launcher.h"
#include "platform/url_launcher.h"
#include "services/account_request.h"

#include <QUrl>

namespace norvane {
namespace {

// The checkout address from a 200 reply, or nothing. Anything but text or nothing, and any text
// that is not an https address, fails: the browser is handed secure web pages only, never a
// local file, a script address or a page in the clear that a tampered reply might name.
std::optional<QUrl> checkoutAddress(const QJsonObject& reply) {
    const QJsonValue value = reply.value(QLatin1String("checkout_url"));
    if (value.isUndefined() || value.isNull()) return std::nullopt;
    if (!value.isString()) {
        throw TypeError(QStringLiteral("TypeError: checkout_url is %1, not a string")
                            .arg(http::jsonTypeName(value)));
    }
    const QUrl url(value.toString(), QUrl::StrictMode);
    if (!account::isAcceptedCheckoutAddress(url, QUrl(QString::fromUtf8(settings::kApiBaseUrl)))) {
        throw FormatError(QStringLiteral("FormatError: checkout_url is not a secure web address"));
    }
    return url;
}

QJsonValue orDefault(const QJsonObject& reply, QLatin1String key, const QJsonValue& fallback) {
    const QJsonValue value = reply.value(key);
    return value.isUndefined() || value.isNull() ? fallback : value;
}

}  // namespace

QCoro::Task<QJsonObject> ApiService::startSubscription(QString planKey) {
    QJsonObject body{{QStringLiteral("plan_key"), planKey}};
    const http::Reply reply =
        co_await sendWithBearer("POST", QStringLiteral("/api/subscribe"), body);
    // Parsed before the status is looked at: a reply that is not a JSON object fails whatever
    // its status.
    const QJsonObject data = account::replyObject(reply);

    QJsonObject result;
    if (reply.status != 200) {
        result.insert(QStringLiteral("success"), false);
        result.insert(QStringLiteral("error"),
                      orDefault(data, QLatin1String("error"), QStringLiteral("Unknown error")));
        co_return result;
    }
    const std::optional<QUrl> url = checkoutAddress(data);
    if (!url) {
        result.insert(QStringLiteral("success"), false);
        result.insert(QStringLiteral("error"), QStringLiteral("No checkout URL returned"));
        co_return result;
    }
    const bool opened = co_await urlLauncher_.open(*url);
    result.insert(QStringLiteral("success"), opened);
    result.insert(QStringLiteral("checkout_url"), data.value(QLatin1String("checkout_url")));
    result.insert(QStringLiteral("has_trial"), orDefault(data, QLatin1String("has_trial"), false));
    result.insert(QStringLiteral("trial_days"), orDefault(data, QLatin1String("trial_days"), 0));
    result.insert(QStringLiteral("error"),
                  opened ? QJsonValue(QJsonValue::Null)
                         : QJsonValue(QStringLiteral("Could not open browser")));
    co_return result;
}

QCoro::Task<QJsonObject> ApiService::renewRequest(qint64 productId) {
    QJsonObject body{{QStringLiteral("product_id"), productId}};
    const http::Reply reply =
        co_await sendWithBearer("POST", QStringLiteral("/api/renew-request"), body);
    co_return account::replyObject(reply);
}

QCoro::Task<> ApiService::openUrl() {
    const QUrl site(endpoints().stayportUrl);
    co_await urlLauncher_.open(site);
}

}  // namespace norvane
