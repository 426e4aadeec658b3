#include "services/config_download.h"

#include "core/endpoints.h"
#include "core/errors.h"
#include "core/timings.h"

namespace norvane::configdownload {
namespace {
const QString kServerQuery = QStringLiteral("?server=");

QString encoded(const QString& component) {
    return QString::fromLatin1(QUrl::toPercentEncoding(component));
}
}  // namespace

QUrl url(const QString& token, const std::optional<QString>& serverKey) {
    // Dots are unreserved: QUrl would keep "." and ".." as path segments even when
    // percent-encoded, and they would climb out of "/get-config/".
    if (token == u"." || token == u"..") {
        throw clientError(QStringLiteral("Configuration token cannot be sent"));
    }
    QString address = endpoints().apiBaseUrl + QStringLiteral("/get-config/") + encoded(token);
    if (serverKey) address += kServerQuery + encoded(*serverKey);
    return QUrl(address);
}

QUrl url(const QString& configPath) {
    const qsizetype query = configPath.indexOf(kServerQuery);
    if (query < 0) return url(configPath, std::nullopt);
    return url(configPath.left(query), configPath.mid(query + kServerQuery.size()));
}

QString tokenOf(const QString& configPath) {
    const qsizetype query = configPath.indexOf(kServerQuery);
    return query < 0 ? configPath : configPath.left(query);
}

QCoro::Task<http::Reply> download(QUrl url) {
    http::Request request;
    request.url = url;
    request.maxReplyBytes = http::kConfigReplyLimit;
    co_return co_await http::send(request, timings().requestTimeout);
}

QString withoutToken(QString text, const QString& token) {
    if (token.isEmpty()) return text;
    const QString hidden = QStringLiteral("***");
    text.replace(encoded(token), hidden);
    text.replace(token, hidden);
    return text;
}

}  // namespace norvane::configdownload
