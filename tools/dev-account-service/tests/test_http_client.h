/*
 * Gives tests a blocking HTTP client built on QNetworkAccessManager. Each call sends one request
 * and runs a local event loop until the reply finishes or the time limit passes, then copies the
 * status, error, Content-Type and body into an HttpResult. get and post add an optional bearer
 * token and a compact JSON body, and signIn posts a login to read the session token. Because the
 * loop runs on the calling thread, a service in the same process keeps serving while a test waits.
 */
#pragma once

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>
#include <QUrl>

// Blocking requests for tests: runs the event loop (and so an in-process service) until the
// reply has finished.
struct HttpResult {
    int status = 0;  // 0 when no answer arrived
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    bool hasContentType = false;
    QByteArray contentType;
    QByteArray body;

    // A body that is not a JSON object gives an empty object, so missing fields read as undefined
    // rather than failing.
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

class TestHttpClient {
public:
    // 20000 ms, i.e. 20 seconds, before send() aborts and reports TimeoutError.
    static constexpr int kGiveUpMs = 20000;

    // Request URLs are the base and the path joined as text, with no separator added.
    explicit TestHttpClient(const QString& base) : m_base(base) {}

    // TLS errors in this list are accepted; anything else fails the request.
    void expectSslErrors(const QList<QSslError>& errors) { m_expectedSslErrors = errors; }

    // An empty token gives an empty header value, which send() then leaves out.
    static QByteArray bearer(const QByteArray& token) {
        return token.isEmpty() ? QByteArray() : "Bearer " + token;
    }

    HttpResult get(const QString& path, const QByteArray& token = {}) {
        return send("GET", path, {}, bearer(token));
    }
    HttpResult post(const QString& path, const QJsonObject& body, const QByteArray& token = {}) {
        return send("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact),
                    bearer(token));
    }

    // An empty `authorization` sends no Authorization header.
    HttpResult send(const QByteArray& method, const QString& path, const QByteArray& body,
                    const QByteArray& authorization = {},
                    const QByteArray& contentType = "application/json") {
        QNetworkRequest request(QUrl(m_base + path));
        // Content-Type goes out only with a body, so a bodiless GET carries none.
        if (!body.isEmpty()) {
            request.setRawHeader("Content-Type", contentType);
        }
        if (!authorization.isEmpty()) {
            request.setRawHeader("Authorization", authorization);
        }
        QNetworkReply* reply = m_network.sendCustomRequest(request, method, body);
        if (!m_expectedSslErrors.isEmpty()) {
            reply->ignoreSslErrors(m_expectedSslErrors);
        }
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        // The loop ends on whichever comes first, the finished signal or the timer.
        QTimer::singleShot(kGiveUpMs, &loop, &QEventLoop::quit);
        loop.exec();

        HttpResult result;
        // An unfinished reply means the timer fired; the status then stays 0 and the body empty.
        if (!reply->isFinished()) {
            reply->abort();
            result.error = QNetworkReply::TimeoutError;
        } else {
            result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            result.error = reply->error();
            result.hasContentType = reply->hasRawHeader("Content-Type");
            result.contentType = reply->rawHeader("Content-Type");
            result.body = reply->readAll();
        }
        // The reply is freed later from the event loop rather than at once, after all its data has
        // been copied.
        reply->deleteLater();
        return result;
    }

    // Signs in and answers the session token, or an empty text.
    QByteArray signIn(const QString& email, const QString& password) {
        const HttpResult result =
            post(QStringLiteral("/api/login"),
                 {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}});
        // Any failure, including a non-JSON answer or one without a text token, yields an empty
        // token.
        return result.json().value(QLatin1String("token")).toString().toLatin1();
    }

private:
    QString m_base;
    QNetworkAccessManager m_network;
    QList<QSslError> m_expectedSslErrors;
};
