#include "helper/tool_runner.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/log.h"

#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTimer>

#include <sys/types.h>
#include <unistd.h>
#include <csignal>

namespace norvane {

QCoro::Task<CommandResult> ToolRunner::run(QString program, QStringList arguments) {
    // Owned here and released with deleteLater(): the coroutine resumes from the process's own
    // signals.
    auto* process = new QProcess();
    auto* deadline = new QTimer();
    const auto release = qScopeGuard([process, deadline] {
        deadline->stop();
        process->deleteLater();
        deadline->deleteLater();
    });
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    process->setProcessEnvironment(environment);
    process->setWorkingDirectory(QStringLiteral("/"));
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    // A group of its own, so that the deadline ends whatever the tool started as well.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });

    bool late = false;
    deadline->setSingleShot(true);
    deadline->setInterval(deadline_);
    QObject::connect(deadline, &QTimer::timeout, process, [process, &late] {
        late = true;
        const pid_t group = static_cast<pid_t>(process->processId());
        if (group > 0) ::kill(-group, SIGKILL);
    });
    process->start();
    deadline->start();
    // Waits on the state alone: a program that cannot be started goes from Starting straight
    // to NotRunning, without a finished signal.
    for (;;) {
        SignalWait change(process, &QProcess::stateChanged);
        if (process->state() == QProcess::NotRunning) break;
        co_await change;
    }
    deadline->stop();
    const QString name = QFileInfo(program).fileName();
    if (process->error() == QProcess::FailedToStart) {
        logLine(QStringLiteral("Could not run %1: %2").arg(name, process->errorString()));
        throw Error(QStringLiteral("Could not run %1").arg(name));
    }
    CommandResult result;
    result.exitCode =
        !late && process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    result.standardOutput = QString::fromLocal8Bit(process->readAllStandardOutput());
    result.standardError = QString::fromLocal8Bit(process->readAllStandardError());
    if (late) {
        logLine(QStringLiteral("%1 ended at its deadline of %2 ms")
                    .arg(name, QString::number(deadline_.count())));
    }
    co_return result;
}

}  // namespace norvane
