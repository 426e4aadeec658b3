// The floors' raw requests: one plain request at a time, no time-out, no decoding rules, the
// body as it came.
#pragma once

#include "bench_common.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace bench {

struct RawReply {
    int status = 0;
    QByteArray body;
};

inline RawReply send(QNetworkAccessManager& network, const QByteArray& method, const QString& url,
                     const QByteArray& bearer = {}, const QByteArray& body = {}) {
    QNetworkRequest request{QUrl(url)};
    if (!bearer.isEmpty()) request.setRawHeader("Authorization", "Bearer " + bearer);
    if (!body.isEmpty()) request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* reply = network.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    if (!reply->isFinished()) loop.exec();
    RawReply answer{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                    reply->readAll()};
    reply->deleteLater();
    return answer;
}

// Signs in and answers the session token; stops the program when the service refuses.
inline QByteArray signIn(QNetworkAccessManager& network, const Account& account) {
    const QByteArray body =
        QJsonDocument(QJsonObject{{QStringLiteral("email"), account.email},
                                  {QStringLiteral("password"), account.password}})
            .toJson(QJsonDocument::Compact);
    const RawReply reply =
        send(network, "POST", account.service + QStringLiteral("/api/login"), {}, body);
    const QString token =
        QJsonDocument::fromJson(reply.body).object().value(QLatin1String("token")).toString();
    if (reply.status != 200 || token.isEmpty()) {
        fail(QStringLiteral("sign-in as %1 refused (%2)").arg(account.email).arg(reply.status));
    }
    return token.toUtf8();
}

// GET `path` with the bearer token; the list under `key` of the JSON reply.
inline QJsonArray getList(QNetworkAccessManager& network, const QString& service,
                          const QByteArray& token, const QString& path, const QString& key) {
    const RawReply reply = send(network, "GET", service + path, token);
    return QJsonDocument::fromJson(reply.body).object().value(key).toArray();
}

}  // namespace bench
