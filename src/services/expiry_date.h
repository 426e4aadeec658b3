#pragma once

#include <QDateTime>
#include <QString>
#include <optional>

namespace norvane {

// Parses the service's expiry texts: a date with an optional time and an optional zone.
//
//   date  [+|-]YYYY[YY] [-] MM [-] DD           each "-" may stand or not, independently
//   time  ("T" | " ") hh [[:]mm [[:]ss [("." | ",") fraction]]]
//   zone  [" "] ("Z" | "z" | (+|-) hh [[:]mm])  only after a time
//
// Nothing may stand before, between or after the parts. Years count astronomically (0 is
// 1 BC, -1 is 2 BC). A text without a zone is local time; with a zone, universal time. A date
// alone means 00:00 of that day. A local time that a daylight-saving change skips is the first
// instant after the change. Fractions are cut to milliseconds, which keeps a strict "later
// than" comparison with a millisecond clock exact.
//
// Fields out of range do not parse (month 13, 30 February, hour 24, minute 60, zone offsets
// beyond 23:59). A leap second ("23:59:60") parses as the first instant of the next minute, as
// POSIX time counts it.
std::optional<QDateTime> parseExpiryDate(const QString& text);

// Whether `expiry` parses and lies strictly before `now`. Nothing, and a text that does not
// parse, is not expired.
bool isExpiredAt(const std::optional<QString>& expiry, const QDateTime& now);

}  // namespace norvane
