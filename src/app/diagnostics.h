#pragma once

#include "platform/privileged_helper_state.h"

#include <QString>
#include <QStringList>

namespace norvane {

// How many of the latest log lines a diagnostics report carries.
inline constexpr int kDiagnosticsLogLines = 500;

// Removes what looks like a secret from a text bound for a support request: WireGuard keys
// (as "PrivateKey = ..." lines or bare), bearer tokens, the values of password and token fields
// (JSON, "name=value" or "name: value"), configuration tokens in "/get-config/" paths and
// JSON Web Tokens. The log never holds one; this is the second line of defence.
QString scrubSecrets(QString text);

// The report `norvane --diagnostics` writes: version and build type, platform, Qt versions,
// `helperState`, the log file's path and `logLines` (scrubbed), one fact per line.
QString diagnosticsReport(const QString& helperState, const QString& logPath,
                          const QStringList& logLines);

// Writes `report` to `path` (replacing a file there), readable by the user alone.
// Throws Error naming the path and the cause.
void writeDiagnostics(const QString& path, const QString& report);

}  // namespace norvane
