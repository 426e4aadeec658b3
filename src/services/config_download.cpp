/*
 * Builds and sends the configuration download request and keeps the secret token out of every
 * error text. url percent-encodes the token and server key as one path segment and one query
 * value. fetch sends that request through download and turns any non-200 reply, timeout or other
 * failure into one FetchError whose text and cause have the token replaced by "***". tokenOf and
 * serverKeyOf split a configuration path at the first "?server=", the marker that url itself
 * appends.
 */
#include "services/config_download.h"

#include "core/endpoints.h"
#include "core/errors.h"
#include "core/timings.h"

namespace norvane::configdownload {
namespace {
const QString kServerQuery = QStringLiteral("?server=");

QString encoded(const QString& component) {
    // With no exclusions, only letters, digits, "-", ".", "_" and "~" stay bare, so "/", "?" and
    // "&" become %2F, %3F and %26.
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
    // A key that is present but empty still adds "?server=" with nothing after it.
    if (serverKey) address += kServerQuery + encoded(*serverKey);
    return QUrl(address);
}

QString tokenOf(const QString& configPath) {
    const qsizetype query = configPath.indexOf(kServerQuery);
    // "abc?server=de" gives "abc". A path without the marker is all token.
    return query < 0 ? configPath : configPath.left(query);
}

QCoro::Task<http::Reply> download(QUrl url) {
    http::Request request;
    request.url = url;
    request.maxReplyBytes = http::kConfigReplyLimit;
    co_return co_await http::send(request, timings().requestTimeout);
}

QCoro::Task<QString> fetch(QString token, std::optional<QString> serverKey) {
    QString reason;  // what the connect action tells after "Failed to fetch config: "
    QString cause;   // the failure itself
    std::optional<int> status;
    try {
        const http::Reply reply = co_await download(url(token, serverKey));
        // Only exactly 200 counts. Any other status, including other 2xx codes, becomes a failure
        // below.
        if (reply.status == 200) co_return http::decodeText(reply.contentType, reply.body);
        status = reply.status;
        reason = cause = clientError(QStringLiteral("Server returned %1").arg(reply.status)).text();
    } catch (const TimeoutError& error) {
        reason = clientError(QStringLiteral("Config fetch timed out")).text();
        cause = errorText(error);
    } catch (const std::exception& error) {
        reason = cause = errorText(error);
    }
    // Both texts are scrubbed here, after every failure path has set them, so no branch carries
    // the token out.
    throw FetchError(
        clientError(QStringLiteral("Failed to fetch config: ") + withoutToken(reason, token))
            .text(),
        withoutToken(cause, token), status);
}

std::optional<QString> serverKeyOf(const QString& configPath) {
    const qsizetype query = configPath.indexOf(kServerQuery);
    if (query < 0) return std::nullopt;
    // Everything after the first marker is the key, including any later "?server=".
    return configPath.mid(query + kServerQuery.size());
}

QString withoutToken(QString text, const QString& token) {
    // An empty token has nothing to hide, so the text is returned unchanged.
    if (token.isEmpty()) return text;
    const QString hidden = QStringLiteral("***");
    // The encoded form goes first, because an address quoted in an error carries the token
    // percent-encoded, which the plain replace would miss.
    text.replace(encoded(token), hidden);
    text.replace(token, hidden);
    return text;
}

}  // namespace norvane::configdownload
