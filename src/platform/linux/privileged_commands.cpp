/*
 * Chooses how root-only tools are started: directly when the effective user is root, otherwise
 * through pkexec. It refuses up front when neither is possible. pkexec's two refusal codes become
 * PermissionError, and every other result is passed back unchanged.
 */
#include "platform/linux/privileged_commands.h"

#include "core/errors.h"
#include "platform/platform.h"

#include <QStandardPaths>

#include <unistd.h>

namespace norvane {
namespace {
// pkexec's own exit codes: the dialog was dismissed, or authorisation was not obtained.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;
}  // namespace

QString systemTool(const QString& name) {
    // Only these fixed directories are searched, in this order, so a program of the same name on
    // the user's PATH is never picked.
    static const QStringList directories{"/usr/sbin", "/usr/bin", "/sbin", "/bin"};
    return QStandardPaths::findExecutable(name, directories);
}

PrivilegedCommands PrivilegedCommands::forThisProcess() {
    // An effective root needs no launcher, and the empty launcher means commands run as they are.
    if (geteuid() == 0) return PrivilegedCommands();
    PrivilegedCommands commands(systemTool(QStringLiteral("pkexec")));
    // A missing pkexec leaves the launcher empty, which alone would mean running directly. This
    // flag keeps that case apart.
    commands.unavailable_ = commands.launcher_.isEmpty();
    return commands;
}

QCoro::Task<CommandResult> PrivilegedCommands::run(QString program, QStringList arguments) const {
    if (unavailable_) {
        throw PermissionError(
            clientError(QStringLiteral("Administrator permission is needed to control the tunnel: "
                                       "run the client as root or install pkexec"))
                .text());
    }
    if (launcher_.isEmpty()) {
        co_return co_await Seam<CommandRunner>::get().run(program, arguments);
    }
    // pkexec takes the program as its first argument, followed by the program's own arguments.
    QStringList launched{program};
    launched += arguments;
    CommandResult result = co_await Seam<CommandRunner>::get().run(launcher_, launched);
    // Only these two exit codes count as a refusal. Any other code, including the tool's own
    // failures, is answered as the result.
    if (result.exitCode == kPkexecDismissed || result.exitCode == kPkexecNotAuthorized) {
        throw PermissionError(
            clientError(QStringLiteral("Administrator permission was not given (%1)")
                            .arg(result.standardError.trimmed()))
                .text());
    }
    co_return result;
}

}  // namespace norvane
