#pragma once

#include "core/http_client.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <optional>

// The common request pattern of the account service, shared by ApiService's operations.
namespace norvane::account {

// The service base address followed by `path`.
QUrl serviceUrl(const QString& path);

// Sends `method` to `path` with the bearer headers and the JSON body, if any, under the request
// time limit, and answers the raw reply.
QCoro::Task<http::Reply> sendWithBearer(QByteArray method, QString path,
                                        std::optional<QJsonObject> body = std::nullopt);

// The reply body decoded and parsed; it must be a JSON object.
QJsonObject replyObject(const http::Reply& reply);

}  // namespace norvane::account
