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

// The local wall-clock reading at `msecs` since the epoch, as a comparable number.
qint64 localReading(qint64 msecs) {
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(msecs, Qt::LocalTime);
    return QDateTime(local.date(), local.time(), Qt::UTC).toMSecsSinceEpoch();
}

// `date` and `time` on the local clock. A reading that the clock skips (02:30 on the night it
// jumps from 02:00 to 03:00) names the first instant after the jump: the moment the clock first
// shows a later reading.
QDateTime localMoment(QDate date, QTime time) {
    const QDateTime moment(date, time, Qt::LocalTime);
    // Depending on the Qt version a skipped reading is invalid or moved by the skip's length.
    if (moment.isValid() && moment.date() == date && moment.time() == time) return moment;
    const qint64 wanted = QDateTime(date, time, Qt::UTC).toMSecsSinceEpoch();
    // No zone is more than a day away from universal time, so the first instant whose reading
    // reaches `wanted` lies within a day and a half either side of it.
    constexpr qint64 kReach = 36LL * 3600 * 1000;
    qint64 before = wanted - kReach;  // its reading is earlier than `wanted`
    qint64 after = wanted + kReach;   // its reading is `wanted` or later
    if (localReading(before) >= wanted || localReading(after) < wanted) return moment;
    while (after - before > 1) {
        const qint64 middle = before + (after - before) / 2;
        (localReading(middle) < wanted ? before : after) = middle;
    }
    return QDateTime::fromMSecsSinceEpoch(after, Qt::LocalTime);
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
        moment = localMoment(date, time);
    }
    if (leapSecond) moment = moment.addSecs(1);
    if (!moment.isValid()) return std::nullopt;
    return moment;
}

bool isExpiredAt(const std::optional<QString>& expiry, const QDateTime& now) {
    if (!expiry) return false;
    const std::optional<QDateTime> moment = parseExpiryDate(*expiry);
    return moment && now > *moment;
}

}  // namespace norvane
