#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <optional>

#include "core/http_client.h"

// The tunnel-configuration download shared by the cache's background run and the connect
// action's fetch, so that both send the same request for the same product and server.
namespace norvane::configdownload {

// The service base address, "/get-config/", the token and, when given, "?server=" and the key.
// Token and key are percent-encoded as one path segment and one query value, so that whatever
// they hold ("/", "?", "#", "&", "%", blanks) they cannot change which resource is requested.
// A token "." or ".." cannot be sent safely at all: throws the client's own Error.
QUrl url(const QString& token, const std::optional<QString>& serverKey);

// The same for a path as the connect action writes it: a token, optionally followed by
// "?server=" and a server key (split at the first "?server=").
QUrl url(const QString& configPath);

// The token within a configuration path (the text before the first "?server=").
QString tokenOf(const QString& configPath);

// GET without any header of the client's own, under the account-service time limit. Every
// status is a reply; throws TimeoutError or NetworkError like http::send.
QCoro::Task<http::Reply> download(QUrl url);

// `text` with every occurrence of `token` (as given and percent-encoded) blotted out: the token
// is a secret, and HTTP client error texts may quote the address.
QString withoutToken(QString text, const QString& token);

}  // namespace norvane::configdownload
