#pragma once

#include <QString>

#include <functional>

namespace norvane {

// Writes one plain console line (no level, no time stamp) to standard error. Line breaks inside
// it (a tool's multi-line error text, say) are written as "\n" and "\r", so one event stays one
// line. Callers never pass a password, a token or a configuration text.
void logLine(const QString& line);

// Replaces where lines go; an empty sink restores standard error. Tests use it to read the log.
using LogSink = std::function<void(const QString&)>;
void setLogSink(LogSink sink);

}  // namespace norvane
