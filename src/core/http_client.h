#pragma once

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

struct Request {
    QByteArray method = "GET";
    QUrl url;
    Headers headers;  // sent exactly as given, nothing added
    QByteArray body;  // sent only for POST
};

// One exchange with a fresh network client: nothing is kept between requests and nothing is
// retried. Every status code counts as a reply. Throws TimeoutError when the whole reply has
// not arrived within `timeout` (the request is left to finish and its reply is ignored), and
// NetworkError for the HTTP client's own failures.
QCoro::Task<Reply> send(Request request, std::chrono::milliseconds timeout);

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

// The value as a JSON object, or a TypeError naming what it was instead.
QJsonObject requireObject(const QJsonValue& value);

// The whole common path of the account service's replies: decode, then parse.
QJsonValue replyJson(const Reply& reply);

}  // namespace norvane::http
