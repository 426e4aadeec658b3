#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>
#include <optional>

#include "core/errors.h"
#include "core/http_client.h"

// The tunnel-configuration download shared by the cache's background run and the connect
// action's fetch, so that both send the same request for the same product and server.
namespace norvane::configdownload {

// The service base address, "/get-config/", the token and, when given, "?server=" and the key.
// Token and key are percent-encoded as one path segment and one query value, so that whatever
// they hold ("/", "?", "#", "&", "%", blanks) they cannot change which resource is requested.
// A token "." or ".." cannot be sent safely at all: throws the client's own Error.
QUrl url(const QString& token, const std::optional<QString>& serverKey);

// A configuration path as the connect action writes it is a token, optionally followed by
// "?server=" and a server key; it splits at the first "?server=".
// The token within a configuration path.
QString tokenOf(const QString& configPath);

// GET without any header of the client's own, under the account-service time limit. Every
// status is a reply; throws TimeoutError or NetworkError like http::send.
QCoro::Task<http::Reply> download(QUrl url);

// A download that brought no configuration. The text is what the connect action tells ("Failed
// to fetch config: ..."); cause() is the download's own failure, which the background cache run
// logs; status() the reply's status when the service answered with another one than 200. None of
// them holds the token.
class FetchError : public Error {
public:
    FetchError(QString text, QString cause, std::optional<int> status)
        : Error(std::move(text)), cause_(std::move(cause)), status_(status) {}
    const QString& cause() const { return cause_; }
    std::optional<int> status() const { return status_; }

private:
    QString cause_;
    std::optional<int> status_;
};

// Downloads the configuration `token` names, for `serverKey` when given: the reply's text on a
// 200, else FetchError.
QCoro::Task<QString> fetch(QString token, std::optional<QString> serverKey);

// The server key within a configuration path (after the first "?server="), if it has one.
std::optional<QString> serverKeyOf(const QString& configPath);

// `text` with every occurrence of `token` (as given and percent-encoded) blotted out: the token
// is a secret, and HTTP client error texts may quote the address.
QString withoutToken(QString text, const QString& token);

}  // namespace norvane::configdownload
