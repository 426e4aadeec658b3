/*
 * Builds a plain-text support report and writes it to a file only its owner can read or write. The
 * report lists build, platform and helper facts, then the recent log lines, each passed through
 * scrubSecrets, which applies a fixed list of pattern replacements to hide credentials.
 */
#include "app/diagnostics.h"

#include "build_info.h"
#include "core/errors.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>

namespace norvane {
namespace {

struct Scrub {
    QRegularExpression pattern;
    QString replacement;
};

// Compiled once, on the first call, and shared by every later scrub. The first entry turns
// token=xyz&a=b into token=<removed>&a=b, and "password": "abc" into "password": <removed>,
// dropping the value's quotes. The lookbehind on the key pattern keeps it from matching 44
// characters inside a longer base64 run.
const QList<Scrub>& scrubs() {
    constexpr auto kCaseless = QRegularExpression::CaseInsensitiveOption;
    static const QList<Scrub> list = {
        // A field whose name speaks of a secret, quoted or not, then "=" or ":" and its value:
        // a JSON string (escapes included) or everything up to a separator.
        {QRegularExpression(
             QStringLiteral(R"(("?)(\w*(?:password|token|secret|private_?key|preshared_?key)\w*)\1)"
                            R"((\s*[:=]\s*)(?:"(?:[^"\\]|\\.)*"|[^\s,;&}]+))"),
             kCaseless),
         QStringLiteral(R"(\1\2\1\3<removed>)")},
        {QRegularExpression(QStringLiteral(R"(\bBearer\s+[^\s"',;]+)"), kCaseless),
         QStringLiteral("Bearer <removed>")},
        {QRegularExpression(QStringLiteral(R"(/get-config/[^\s?"'/]+)")),
         QStringLiteral("/get-config/<removed>")},
        // A bare WireGuard key: 32 bytes in base64.
        {QRegularExpression(
             QStringLiteral(R"((?<![A-Za-z0-9+/])[A-Za-z0-9+/]{42}[AEIMQUYcgkosw480]=)")),
         QStringLiteral("<key removed>")},
        {QRegularExpression(QStringLiteral(R"(\beyJ[\w-]*\.[\w-]+\.[\w-]*)")),
         QStringLiteral("<token removed>")},
    };
    return list;
}

}  // namespace

// Each pattern runs over the whole text in list order, so later patterns see the earlier
// replacements.
QString scrubSecrets(QString text) {
    for (const Scrub& scrub : scrubs()) text.replace(scrub.pattern, scrub.replacement);
    return text;
}

// Only the log lines are scrubbed; the helper state and log path go in as given.
QString diagnosticsReport(const QString& helperState, const QString& logPath,
                          const QStringList& logLines) {
    QString report;
    // Each fact becomes one "Name: value" line.
    const auto fact = [&report](const QString& name, const QString& value) {
        report += name + QStringLiteral(": ") + value + QLatin1Char('\n');
    };
    report += QStringLiteral("Norvane VPN diagnostics\n");
    fact(QStringLiteral("Written"), QDateTime::currentDateTimeUtc().toString(Qt::ISODate));
    fact(QStringLiteral("Version"), QString::fromLatin1(build::kVersion));
    fact(QStringLiteral("Build type"), QString::fromLatin1(build::kBuildType));
    fact(QStringLiteral("Platform"),
         QStringLiteral("%1; %2 %3; %4")
             .arg(QSysInfo::prettyProductName(), QSysInfo::kernelType(), QSysInfo::kernelVersion(),
                  QSysInfo::currentCpuArchitecture()));
    fact(QStringLiteral("Qt"),
         QStringLiteral("%1 (built with %2)")
             .arg(QString::fromLatin1(qVersion()), QStringLiteral(QT_VERSION_STR)));
    fact(QStringLiteral("Privileged helper"), helperState);
    fact(QStringLiteral("Log file"), logPath);
    // With three lines the heading reads "Last 3 log lines:".
    report += logLines.isEmpty()
                  ? QStringLiteral("\nNo log lines (the log file is missing or empty).\n")
                  : QStringLiteral("\nLast %1 log lines:\n").arg(logLines.size());
    for (const QString& line : logLines) report += scrubSecrets(line) + QLatin1Char('\n');
    return report;
}

void writeDiagnostics(const QString& path, const QString& report) {
    constexpr QFileDevice::Permissions kUserOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile file(path);
    const QByteArray bytes = report.toUtf8();
    // An existing file keeps its mode through open(); it is narrowed before anything is written.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate, kUserOnly) ||
        !file.setPermissions(kUserOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        // The file's own error string gives the reason, e.g. a missing directory or denied access.
        throw Error(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    }
}

}  // namespace norvane
