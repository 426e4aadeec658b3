/*
 * Looks a tool up only in fixed system binary directories, not PATH; empty when not found.
 */
#include "helper/system_tool.h"

#include <QStandardPaths>

namespace norvane {

QString systemTool(const QString& name) {
    static const QStringList directories{"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
    return QStandardPaths::findExecutable(name, directories);
}

}  // namespace norvane
