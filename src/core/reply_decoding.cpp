// The pure half of the HTTP client: reply bytes to text and JSON. No network, no event loop.
#include "core/errors.h"
#include "core/http_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QSet>
#include <QStringDecoder>

namespace norvane::http {
namespace {

// The three decodings decodeText can apply; any charset outside them falls back to Latin1, which
// maps every byte to one character and so never fails.
enum class Charset { Utf8, Latin1, Ascii };

// Registered names and aliases of the three character sets the client understands.
Charset charsetByName(const QByteArray& rawName, bool* known) {
    // Built once on first call. Names are compared after trimming and lowercasing, so "UTF-8" and
    // " utf-8 " both match.
    static const QSet<QByteArray> utf8 = {"utf-8", "csutf8"};
    static const QSet<QByteArray> latin1 = {"iso-8859-1", "iso_8859-1", "iso_8859-1:1987",
                                            "iso-ir-100", "latin1",     "l1",
                                            "ibm819",     "cp819",      "csisolatin1"};
    static const QSet<QByteArray> ascii = {
        "us-ascii",         "us",        "iso-ir-6", "ansi_x3.4-1968", "ansi_x3.4-1986",
        "iso_646.irv:1991", "iso646-us", "ibm367",   "cp367",          "csascii"};
    const QByteArray name = rawName.trimmed().toLower();
    *known = true;
    if (utf8.contains(name)) return Charset::Utf8;
    if (latin1.contains(name)) return Charset::Latin1;
    if (ascii.contains(name)) return Charset::Ascii;
    *known = false;
    // An unknown name reports known = false; the Latin1 returned with it is only a placeholder,
    // and charsetOf picks its own fallback.
    return Charset::Latin1;
}

Charset charsetOf(const QByteArray& contentType) {
    const QList<QByteArray> parts = contentType.split(';');
    const QByteArray mediaType = parts.value(0).trimmed().toLower();
    // Parameters after the media type are scanned in order, and the first one named charset
    // decides, known or not. E.g. "text/plain; charset=\"UTF-8\"" loses its quotes and gives Utf8,
    // while "charset=koi8-r" gives Latin1.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts[i].trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "charset") continue;
        QByteArray value = parameter.mid(equals + 1).trimmed();
        // Quotes are removed only when they enclose the whole value; a lone '"' stays and then
        // reads as an unknown name.
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
            value = value.mid(1, value.size() - 2);
        }
        bool known = false;
        const Charset charset = charsetByName(value, &known);
        return known ? charset : Charset::Latin1;
    }
    // With no charset parameter, only the exact media type application/json defaults to UTF-8;
    // "text/html" or "application/problem+json" decode as Latin1.
    return mediaType == "application/json" ? Charset::Utf8 : Charset::Latin1;
}

}  // namespace

QString decodeText(const QByteArray& contentType, const QByteArray& body) {
    switch (charsetOf(contentType)) {
        case Charset::Latin1:
            return QString::fromLatin1(body);
        case Charset::Ascii:
            // ASCII is checked byte by byte so the error names the first offending offset. Once
            // every byte is at most 127, Latin1 decoding gives the same characters.
            for (qsizetype i = 0; i < body.size(); ++i) {
                if (static_cast<unsigned char>(body[i]) > 127) {
                    throw FormatError(
                        QStringLiteral("FormatError: byte above 127 in US-ASCII text at offset %1")
                            .arg(i));
                }
            }
            return QString::fromLatin1(body);
        case Charset::Utf8:
            return decodeUtf8(body);
    }
    return {};
}

QString decodeUtf8(const QByteArray& bytes) {
    // Stateless: nothing is held back for a later call, so hasError reports any malformed input in
    // this one buffer.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) throw FormatError(QStringLiteral("FormatError: malformed UTF-8"));
    return text;
}

QJsonValue parseJson(const QString& text) {
    // QJsonDocument takes only arrays and objects at the top; wrapping lets scalars through and
    // keeps their type for the caller's check.
    QJsonParseError error;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray("[") + text.toUtf8() + QByteArray("]"), &error);
    // An empty or blank text becomes "[]", and a text such as "1, 2" becomes a two-element array;
    // both fail the size check with "not a single JSON value".
    if (error.error != QJsonParseError::NoError || document.array().size() != 1) {
        const QString reason = error.error != QJsonParseError::NoError
                                   ? error.errorString()
                                   : QStringLiteral("not a single JSON value");
        throw FormatError(QStringLiteral("FormatError: reply is not JSON (%1)").arg(reason));
    }
    return document.array().first();
}

QString jsonTypeName(const QJsonValue& value) {
    switch (value.type()) {
        case QJsonValue::Null:
            return QStringLiteral("null");
        case QJsonValue::Bool:
            return QStringLiteral("boolean");
        case QJsonValue::Double:
            return QStringLiteral("number");
        case QJsonValue::String:
            return QStringLiteral("string");
        case QJsonValue::Array:
            return QStringLiteral("list");
        case QJsonValue::Object:
            return QStringLiteral("object");
        case QJsonValue::Undefined:
            break;
    }
    // Undefined, which Qt returns for a missing key or index, is named "nothing" in messages.
    return QStringLiteral("nothing");
}

// Builds but does not throw the error, so callers write throw wrongType(...). Arguments ("port",
// "a number") with the JSON string "x" give "TypeError: port must be a number, got string".
TypeError wrongType(const QString& what, const QString& expected, const QJsonValue& value) {
    return TypeError(QStringLiteral("TypeError: %1 must be %2, got %3")
                         .arg(what, expected, jsonTypeName(value)));
}

// Any non-object, an array included, throws with its JSON type name.
QJsonObject requireObject(const QJsonValue& value) {
    if (!value.isObject()) {
        throw TypeError(
            QStringLiteral("TypeError: expected a JSON object, got %1").arg(jsonTypeName(value)));
    }
    return value.toObject();
}

// Charset errors from decodeText come before JSON syntax errors; both are FormatError.
QJsonValue replyJson(const Reply& reply) {
    return parseJson(decodeText(reply.contentType, reply.body));
}

}  // namespace norvane::http
