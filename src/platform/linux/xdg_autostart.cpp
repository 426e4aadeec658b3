/*
 * Writes or removes the user's desktop autostart entry, so that the given program starts at login.
 * autostartEntryPath finds where the file goes, and autostartEntry fills a fixed desktop-entry
 * text whose Exec value comes from quotedExecArgument. setAutostart either deletes that file or
 * writes it whole. Every failure is thrown as an Error.
 */
#include "platform/autostart.h"

#include "core/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace norvane {
namespace {

// An Exec argument is quoted when it holds one of these; inside the quotes, `"`, `` ` ``, `$`
// and `\` take a backslash.
constexpr QLatin1String kReservedInExec(" \t\"'\\><~|&;$*?#()`");

// Escapes first and quotes afterwards. For example, `/opt/my app` holds a space and becomes
// `"/opt/my app"`. A backslash, as in `a\b`, first becomes `a\\b`, then forces quotes, and after
// the final doubling ends up as `"a\\\\b"`.
QString quotedExecArgument(const QString& argument) {
    QString value;
    bool quote = false;
    for (const QChar c : argument) {
        // Control characters cannot be written in an Exec value at all, so they stop the entry
        // instead of being escaped.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            throw Error(
                QStringLiteral("A launch entry cannot start a program whose path holds a "
                               "control character"));
        }
        if (kReservedInExec.contains(c)) quote = true;
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') value += u'\\';
        // A lone "%" would be read as a field code.
        value += c == u'%' ? QStringLiteral("%%") : QString(c);
    }
    if (quote) value = u'"' + value + u'"';
    // The whole value is a desktop-entry string as well, where a backslash is written twice.
    value.replace(u'\\', QStringLiteral("\\\\"));
    return value;
}

}  // namespace

QString autostartEntryPath() {
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative XDG_CONFIG_HOME is treated like an unset one.
    if (config.isEmpty() || QDir::isRelativePath(config)) {
        config = QDir::homePath() + QStringLiteral("/.config");
    }
    return config + QStringLiteral("/autostart/norvane.desktop");
}

QString autostartEntry(const QString& program) {
    return QStringLiteral(
               "[Desktop Entry]\n"
               "Type=Application\n"
               "Name=Norvane VPN\n"
               "Comment=Start Norvane VPN at login\n"
               "Exec=%1\n"
               "Icon=norvane\n"
               "Terminal=false\n"
               "Categories=Network;\n")
        .arg(quotedExecArgument(program));
}

void setAutostart(bool on, const QString& program) {
    const QString path = autostartEntryPath();
    if (!on) {
        // An entry that is already gone counts as removed, so turning autostart off twice is not
        // an error.
        if (QFileInfo::exists(path) && !QFile::remove(path)) {
            throw Error(QStringLiteral("Cannot remove %1").arg(path));
        }
        return;
    }
    const QByteArray entry = autostartEntry(program).toUtf8();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        throw Error(
            QStringLiteral("Cannot create directory %1").arg(QFileInfo(path).absolutePath()));
    }
    // QSaveFile replaces the entry only on commit, so a failed or short write leaves any earlier
    // entry in place.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(entry) != entry.size() || !file.commit()) {
        throw Error(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    }
}

}  // namespace norvane
