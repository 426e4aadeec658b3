// The expiry date reader, against Qt's own ISO 8601 reader where the two formats overlap.
// Input: the expiry text as UTF-8.
#include "fuzz_support.h"
#include "services/expiry_date.h"

#include <QRegularExpression>

#include <cstdlib>
#include <ctime>

using namespace norvane;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Local time with daylight-saving changes, so that skipped readings are reached too.
    setenv("TZ", "America/Toronto", 1);
    tzset();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text = QString::fromUtf8(fuzz::bytesOf(data, size));
    const std::optional<QDateTime> parsed = parseExpiryDate(text);
    if (parsed && !parsed->isValid()) fuzz::violated();

    // Both readers take a four-digit year from 1, hours below 24, and either "Z" or an offset
    // given as hh:mm: there they must name the same moment.
    static const QRegularExpression overlap(QRegularExpression::anchoredPattern(QStringLiteral(
        "[0-9]{4}-[0-9]{2}-[0-9]{2}T([01][0-9]|2[0-3]):[0-9]{2}(:[0-9]{2}(\\.[0-9]{1,3})?)?"
        "(Z|[+-][0-9]{2}:[0-9]{2})")));
    if (!overlap.match(text).hasMatch() || text.startsWith(u"0000")) return 0;
    const QDateTime qt = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!qt.isValid()) return 0;
    if (!parsed || parsed->toMSecsSinceEpoch() != qt.toMSecsSinceEpoch()) fuzz::violated();

    const QDateTime after = parsed->addMSecs(1);
    if (!isExpiredAt(text, after) || isExpiredAt(text, *parsed)) fuzz::violated();
    return 0;
}
