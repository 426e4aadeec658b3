#include "services/expiry_date.h"

#include <QRegularExpression>

namespace norvane {
namespace {

// [0-9] rather than \d: \d would take digits of every script.
const QRegularExpression& grammar() {
    static const QRegularExpression expression(QRegularExpression::anchoredPattern(
        QStringLiteral("([+-]?[0-9]{4,6})-?([0-9]{2})-?([0-9]{2})"
                       "(?:[T ]([0-9]{2})(?::?([0-9]{2})(?::?([0-9]{2})(?:[.,]([0-9]+))?)?)?"
                       "(?: ?(?:([Zz])|([+-])([0-9]{2})(?::?([0-9]{2}))?))?)?")));
    return expression;
}

enum Group {
    kYear = 1,
    kMonth,
    kDay,
    kHour,
    kMinute,
    kSecond,
    kFraction,
    kZulu,
    kOffsetSign,
    kOffsetHour,
    kOffsetMinute
};

int field(const QRegularExpressionMatch& match, int group) {
    // Every group holds ASCII digits only, so toInt() cannot fail; an absent group reads as 0.
    return match.hasCaptured(group) ? match.captured(group).toInt() : 0;
}

}  // namespace

std::optional<QDateTime> parseExpiryDate(const QString& text) {
    const QRegularExpressionMatch match = grammar().match(text);
    if (!match.hasMatch()) return std::nullopt;

    // QDate has no year 0: astronomical year 0 is its year -1.
    int year = field(match, kYear);
    if (year <= 0) --year;
    const QDate date(year, field(match, kMonth), field(match, kDay));
    if (!date.isValid()) return std::nullopt;

    const int hour = field(match, kHour);
    const int minute = field(match, kMinute);
    const int second = field(match, kSecond);
    if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
    const int millisecond = match.captured(kFraction).left(3).leftJustified(3, u'0').toInt();
    // A leap second is counted as the start of the following minute.
    const bool leapSecond = second == 60;
    const QTime time(hour, minute, leapSecond ? 59 : second, millisecond);

    QDateTime moment;
    if (match.hasCaptured(kZulu)) {
        moment = QDateTime(date, time, Qt::UTC);
    } else if (match.hasCaptured(kOffsetSign)) {
        const int offsetHour = field(match, kOffsetHour);
        const int offsetMinute = field(match, kOffsetMinute);
        if (offsetHour > 23 || offsetMinute > 59) return std::nullopt;
        const int sign = match.captured(kOffsetSign) == u"-" ? -1 : 1;
        moment =
            QDateTime(date, time, Qt::UTC).addSecs(-sign * (offsetHour * 3600 + offsetMinute * 60));
    } else {
        moment = QDateTime(date, time, Qt::LocalTime);
    }
    if (leapSecond) moment = moment.addSecs(1);
    if (!moment.isValid()) return std::nullopt;
    return moment;
}

}  // namespace norvane
