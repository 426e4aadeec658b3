#pragma once

#include "core/errors.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <chrono>

namespace norvane::http {

using Headers = QList<QPair<QByteArray, QByteArray>>;

struct Reply {
    int status = 0;
    QByteArray contentType;  // empty when the reply had no Content-Type header
    QByteArray body;
};

// The largest reply bodies the client takes: the lists of the account service, and one tunnel
// configuration (a few hundred bytes in practice).
inline constexpr qint64 kListReplyLimit = 16 * 1024 * 1024;
inline constexpr qint64 kConfigReplyLimit = 1024 * 1024;

struct Request {
    QByteArray method = "GET";
    QUrl url;
    Headers headers;  // sent exactly as given, nothing added
    QByteArray body;  // sent only for POST
    qint64 maxReplyBytes = kListReplyLimit;
};

// One exchange: nothing is retried, and nothing of one exchange (cookies, credentials, cached
// replies) reaches another; only the connection itself may be reused. Every status code counts as
// a reply, redirects included: a redirect is never followed, so nothing is ever sent to a second
// address. Throws TimeoutError when the whole reply has not arrived within `timeout` counted from
// sending (never earlier; the request is then aborted), ReplyTooLargeError as soon as the reply
// announces or delivers more than request.maxReplyBytes, and NetworkError for the HTTP client's
// own failures. Runs on the thread that made the first request.
QCoro::Task<Reply> send(Request request, std::chrono::milliseconds timeout);

// Drops the connections kept open for later requests. After the route out changed (a tunnel came
// up or went down) they lead nowhere, and a request sent on one would wait for its time limit.
void forgetOpenConnections();

// The character set rule for reply bodies: application/json without charset is UTF-8; a charset
// naming UTF-8, ISO-8859-1 or US-ASCII (any registered name or alias, any case) is that one;
// anything else is ISO-8859-1. Strict: throws FormatError on malformed input.
QString decodeText(const QByteArray& contentType, const QByteArray& body);

// Strict UTF-8: throws FormatError on malformed input. A leading byte-order mark is dropped.
QString decodeUtf8(const QByteArray& bytes);

// Parses any JSON text, scalars included. Throws FormatError when the text is not JSON.
QJsonValue parseJson(const QString& text);

// Names the JSON type of a value as error texts show it ("list", "string", ...).
QString jsonTypeName(const QJsonValue& value);

// An absent key and a JSON null both read as nothing.
inline bool isNothing(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

// The TypeError for `what`, which must be `expected` ("a list", ...) but is `value`.
TypeError wrongType(const QString& what, const QString& expected, const QJsonValue& value);

// The value as a JSON object, or a TypeError naming what it was instead.
QJsonObject requireObject(const QJsonValue& value);

// The whole common path of the account service's replies: decode, then parse.
QJsonValue replyJson(const Reply& reply);

}  // namespace norvane::http
