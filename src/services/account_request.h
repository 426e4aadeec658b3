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


// The reply body decoded and parsed; it must be a JSON object.
QJsonObject replyObject(const http::Reply& reply);

// Whether a checkout address that the service named may be handed to the browser: an https
// address with a host. A plain http address is taken only when both it and `serviceBase` (the
// build's own service base address) are on this machine's loopback, as in a development build
// against a local service; the payment page never travels in the clear otherwise.
bool isAcceptedCheckoutAddress(const QUrl& address, const QUrl& serviceBase);

}  // namespace norvane::account
