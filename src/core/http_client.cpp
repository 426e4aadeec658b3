#include "core/http_client.h"

#include "core/async.h"
#include "core/errors.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <utility>

#include <memory>

namespace norvane::http {
namespace {

bool isTransportFailure(QNetworkReply* reply) {
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::NoError) return false;
    // Status codes of 4xx and 5xx arrive as content or server errors (400 as an invalid
    // operation); they are still replies.
    const bool httpError =
        (error >= QNetworkReply::ContentAccessDenied &&
         error <= QNetworkReply::UnknownContentError) ||
        error == QNetworkReply::ProtocolInvalidOperationError ||
        (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
    return !(httpError && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid());
}

QString formatSeconds(std::chrono::milliseconds duration) {
    return QString::number(duration.count() / 1000.0, 'g', 6);
}

QString formatSize(qint64 bytes) {
    constexpr qint64 kMiB = 1024 * 1024;
    if (bytes % kMiB == 0) return QStringLiteral("%1 MiB").arg(bytes / kMiB);
    return QStringLiteral("%1 bytes").arg(bytes);
}

// The manager that takes the process's requests. One for the whole process: a manager of its own
// per request costs a thread and a new connection each time. What a manager would otherwise carry
// from one exchange to the next is switched off per request below. A manager retired by
// forgetOpenConnections() finishes the requests it has and then goes, with its connections.
class Manager : public QNetworkAccessManager {
public:
    using QNetworkAccessManager::QNetworkAccessManager;

    void started() { ++inFlight_; }
    void ended() {
        --inFlight_;
        if (retired_ && inFlight_ == 0) deleteLater();
    }
    void retire() {
        retired_ = true;
        if (inFlight_ == 0) deleteLater();
    }

private:
    int inFlight_ = 0;
    bool retired_ = false;
};

QPointer<Manager>& currentManager() {
    static QPointer<Manager> manager;
    return manager;
}

Manager& sharedManager() {
    QPointer<Manager>& manager = currentManager();
    if (!manager) {
        manager = new Manager(QCoreApplication::instance());
        manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
        manager->setAutoDeleteReplies(false);
    }
    return *manager;
}

}  // namespace

void forgetOpenConnections() {
    if (Manager* retired = std::exchange(currentManager(), nullptr)) retired->retire();
}

namespace {

QNetworkRequest networkRequest(const Request& request) {
    QNetworkRequest result(request.url);
    for (const auto& [name, value] : request.headers) result.setRawHeader(name, value);
    // A redirect would send the same headers (a bearer token) or body (a password) again to an
    // address the service's reply chose; it reaches the caller as a reply instead.
    result.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                        QNetworkRequest::ManualRedirectPolicy);
    result.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    result.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    result.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    result.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    result.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return result;
}

// Aborts `reply` as soon as it announces or holds more than `limit` bytes, before the rest
// arrives. The flag tells the abort from any other failure.
std::shared_ptr<bool> abortWhenLargerThan(QNetworkReply* reply, qint64 limit) {
    auto exceeded = std::make_shared<bool>(false);
    const auto check = [reply, limit, exceeded] {
        if (*exceeded) return;
        const QVariant announced = reply->header(QNetworkRequest::ContentLengthHeader);
        if ((announced.isValid() && announced.toLongLong() > limit) ||
            reply->bytesAvailable() > limit) {
            *exceeded = true;
            reply->abort();
        }
    };
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, check);
    QObject::connect(reply, &QNetworkReply::readyRead, reply, check);
    return exceeded;
}

// True when the reply finished before the deadline. A timer may fire a little before its time;
// the deadline alone decides, so the wait never ends early.
QCoro::Task<bool> finishedBefore(QNetworkReply* reply, QDeadlineTimer deadline) {
    auto* timer = new QTimer();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    const auto release = qScopeGuard([timer] { timer->deleteLater(); });
    while (!reply->isFinished() && !deadline.hasExpired()) {
        SignalWait wait(reply, &QNetworkReply::finished);
        wait.also(timer, &QTimer::timeout);
        timer->start(std::chrono::milliseconds(deadline.remainingTime() + 1));
        co_await wait;
    }
    timer->stop();
    co_return reply->isFinished();
}

}  // namespace

QCoro::Task<Reply> send(Request request, std::chrono::milliseconds timeout) {
    const QDeadlineTimer deadline(timeout, Qt::PreciseTimer);
    const QPointer<Manager> manager = &sharedManager();
    const QNetworkRequest outgoing = networkRequest(request);
    QNetworkReply* reply = request.method == "POST"
                               ? manager->post(outgoing, request.body)
                               : manager->sendCustomRequest(outgoing, request.method);
    manager->started();
    const auto release = qScopeGuard([reply, manager] {
        reply->deleteLater();
        if (manager) manager->ended();
    });
    const std::shared_ptr<bool> tooLarge = abortWhenLargerThan(reply, request.maxReplyBytes);

    if (!co_await finishedBefore(reply, deadline)) {
        // Nobody waits any more: the connection is closed rather than left to the server.
        reply->abort();
        throw TimeoutError(QStringLiteral("TimeoutError: no complete reply within %1 seconds")
                               .arg(formatSeconds(timeout)));
    }
    if (*tooLarge) {
        throw ReplyTooLargeError(
            QStringLiteral("Reply too large: more than %1").arg(formatSize(request.maxReplyBytes)));
    }
    if (isTransportFailure(reply)) throw NetworkError(reply->errorString());

    Reply result;
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.contentType = reply->rawHeader("Content-Type");
    result.body = reply->readAll();
    co_return result;
}

}  // namespace norvane::http
