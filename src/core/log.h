#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace norvane {

// Writes one plain console line (no level, no time stamp) to standard error, and the same line
// after an ISO 8601 time stamp (UTC) to the log file while one is set (setLogFile). Line breaks
// inside it (a tool's multi-line error text, say) are written as "\n" and "\r", so one event
// stays one line. Callers never pass a password, a token or a configuration text. Any thread may
// call it; lines are written one at a time.
void logLine(const QString& line);

// Replaces where console lines go; an empty sink restores standard error. Tests use it to read
// the log. The log file is written either way.
using LogSink = std::function<void(const QString&)>;
void setLogSink(LogSink sink);

// The log file and its rotation: once the next line would take the file past `rotateAt` bytes,
// it becomes "<path>.1", older files move up to "<path>.<keep>" (the oldest is dropped) and a new
// file starts. Files are created readable by the user alone; a missing directory is created
// (with its parents) accessible to the user alone.
struct LogFile {
    QString path;
    qint64 rotateAt = 1024 * 1024;
    int keep = 3;
};

// Starts writing every line to `file` as well, or stops when its path is empty. A file that
// cannot be written never fails the caller: one console line "Log file error: {path}: {error}"
// says so and the file log stops until it is set again.
void setLogFile(const LogFile& file);

// This user's log file (defined once per platform directory): under the user's state directory
// on Linux, under the application-data directory on Windows.
QString defaultLogFilePath();

// "<path>.<generation>", the name of a rotated file; generation 0 is the file itself.
QString rotatedLogPath(const QString& path, int generation);

// The last `count` lines of the log at `path`, oldest first, reaching back into its rotated files
// when the current one holds fewer. Missing files are no error: they hold no lines.
QStringList recentLogLines(const QString& path, int count, int keep = LogFile{}.keep);

}  // namespace norvane
