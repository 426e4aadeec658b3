// Reply bytes to text and JSON: the character set rule, strict decoding, the JSON reader.
// Input: the Content-Type value, a line feed, then the body.
#include "core/errors.h"
#include "core/http_client.h"
#include "fuzz_support.h"

#include <QJsonObject>

using namespace norvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input = fuzz::bytesOf(data, size);
    const qsizetype split = input.indexOf('\n');
    const QByteArray contentType = split < 0 ? QByteArray() : input.left(split);
    const QByteArray body = split < 0 ? input : input.mid(split + 1);

    QString text;
    try {
        text = http::decodeText(contentType, body);
    } catch (const FormatError&) {
        return 0;
    }
    // Every character set the rule picks maps bytes to text without loss: the text encodes back
    // to the same bytes (UTF-8 drops a leading byte-order mark; the others are one byte each).
    const QByteArray asUtf8 = text.toUtf8();
    const QByteArray asLatin1 = text.toLatin1();
    const bool sameAsUtf8 = asUtf8 == body || QByteArray("\xef\xbb\xbf") + asUtf8 == body;
    const bool sameAsLatin1 = text.size() == body.size() && asLatin1 == body;
    if (!sameAsUtf8 && !sameAsLatin1) fuzz::violated();

    try {
        const QJsonValue value = http::parseJson(text);
        if (value.isUndefined()) fuzz::violated();
        http::requireObject(value);
    } catch (const FormatError&) {
    } catch (const TypeError&) {
    }
    return 0;
}
