/*
 * Finds the per-user application-support directory through QStandardPaths and creates it on first
 * use, throwing Error when the platform names none or it cannot be made.
 */
#include "core/app_paths.h"

#include "core/errors.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace norvane {

QString appSupportDirectory() {
    const QString path = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (path.isEmpty()) throw Error(QStringLiteral("No application-support directory"));
    if (!QDir(path).exists()) {
        if (!QDir().mkpath(path)) {
            throw Error(QStringLiteral("Cannot create directory %1").arg(path));
        }
        // Only a directory created here is narrowed to its owner; one that already existed keeps
        // its mode.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return path;
}

}  // namespace norvane
