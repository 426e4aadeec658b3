/*
 * Implements the account-request helpers and the core of ApiService: the session token in the
 * secure store, the request headers, sign-in and change of password. sendWithBearer reads the
 * token again for each request, sends it under the request time limit, and reports a 401 through
 * the session events. login builds its own request without a token and without that report, so a
 * refused password never signals an ended session. Replies are parsed into objects, and their
 * status is left to the callers.
 */
#include "services/api_service.h"

#include "core/async.h"
#include "core/endpoints.h"
#include "core/errors.h"
#include "core/timings.h"
#include "platform/secure_store.h"
#include "services/account_request.h"
#include "services/session_events.h"

#include <QHostAddress>
#include <QJsonDocument>

namespace norvane {
namespace {
const QString kTokenEntry = QStringLiteral("jwt_token");

// The body is sent as compact JSON with no whitespace.
QByteArray jsonBody(const QJsonObject& body) {
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}
}  // namespace

namespace account {

QUrl serviceUrl(const QString& path) { return QUrl(endpoints().apiBaseUrl + path); }

QJsonObject replyObject(const http::Reply& reply) {
    return http::requireObject(http::replyJson(reply));
}

namespace {
// The scheme match ignores case. A host that is not an IP address makes QHostAddress null, which
// is not loopback, so only "localhost" passes by name.
bool isLoopbackHttp(const QUrl& address) {
    if (address.scheme().compare(QLatin1String("http"), Qt::CaseInsensitive) != 0) return false;
    const QString host = address.host();
    return host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0 ||
           QHostAddress(host).isLoopback();
}
}  // namespace

bool isAcceptedCheckoutAddress(const QUrl& address, const QUrl& serviceBase) {
    if (!address.isValid() || address.host().isEmpty()) return false;
    if (address.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) return true;
    return isLoopbackHttp(address) && isLoopbackHttp(serviceBase);
}

}  // namespace account

ApiService::ApiService(SecureStore& secureStore, DataProtection& dataProtection,
                       UrlLauncher& urlLauncher, Clock& clock, SessionEvents& sessionEvents,
                       QObject* parent)
    : QObject(parent),
      secureStore_(secureStore),
      dataProtection_(dataProtection),
      urlLauncher_(urlLauncher),
      clock_(clock),
      sessionEvents_(sessionEvents) {}

QCoro::Task<http::Reply> ApiService::sendWithBearer(QByteArray method, QString path,
                                                    std::optional<QJsonObject> body) {
    http::Request request;
    request.method = method;
    request.url = account::serviceUrl(path);
    // The token is read for each request, so one saved after sign-in is used at once.
    request.headers = co_await forOwner(this, _headers());
    if (body) request.body = jsonBody(*body);
    http::Reply reply = co_await forOwner(this, http::send(request, timings().requestTimeout));
    // The caller still receives the 401 reply after the signal.
    if (reply.status == 401) emit sessionEvents_.rejected();
    co_return reply;
}

QCoro::Task<std::optional<QString>> ApiService::getToken() {
    co_return co_await secureStore_.read(kTokenEntry);
}

QCoro::Task<> ApiService::saveToken(QString token) {
    co_await secureStore_.write(kTokenEntry, token);
}

QCoro::Task<> ApiService::deleteToken() { co_await secureStore_.remove(kTokenEntry); }

QCoro::Task<http::Headers> ApiService::_headers() {
    const std::optional<QString> token = co_await getToken();
    // With no stored token, the header is the literal "Bearer null".
    const QString bearer = QStringLiteral("Bearer ") + token.value_or(QStringLiteral("null"));
    co_return http::Headers{{QByteArray("Content-Type"), QByteArray("application/json")},
                            {QByteArray("Authorization"), bearer.toUtf8()}};
}

QCoro::Task<QJsonObject> ApiService::login(QString email, QString password) {
    http::Request request;
    request.method = "POST";
    request.url = account::serviceUrl(QStringLiteral("/api/login"));
    // No Authorization header is sent, since no session exists yet.
    request.headers = {{QByteArray("Content-Type"), QByteArray("application/json")}};
    request.body = jsonBody(QJsonObject{{"email", email}, {"password", password}});
    const http::Reply reply = co_await http::send(request, timings().requestTimeout);
    // This throws when the body is not a JSON object; the status is not checked.
    co_return account::replyObject(reply);
}

QCoro::Task<QJsonObject> ApiService::changePassword(QString newPassword) {
    // Built before the co_await: GCC 12 cannot keep literal temporaries across a suspension.
    QJsonObject body{{QStringLiteral("new_password"), newPassword}};
    const http::Reply reply =
        co_await sendWithBearer("POST", QStringLiteral("/api/change-password"), body);
    co_return account::replyObject(reply);
}

}  // namespace norvane
