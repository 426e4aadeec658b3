#include "tool_runner.h"

#include "core/async.h"
#include "core/errors.h"

#include <QProcess>
#include <QScopeGuard>
#include <QTimer>

#include <signal.h>
#include <unistd.h>

namespace norvane {

QCoro::Task<CommandResult> DeadlineToolRunner::run(QString program, QStringList arguments,
                                                   QByteArray input) {
    // Released with deleteLater(): the coroutine resumes from the process's own signals.
    auto* process = new QProcess();
    const auto release = qScopeGuard([process] { process->deleteLater(); });
    process->setProgram(program);
    process->setArguments(arguments);
    // Its own group, so that the deadline ends whatever the tool started as well.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
    if (input.isEmpty()) process->setStandardInputFile(QProcess::nullDevice());

    bool late = false;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, process, [process, &late] {
        const qint64 group = process->processId();
        if (group <= 0) return;
        late = true;
        ::kill(-static_cast<pid_t>(group), SIGKILL);
    });

    process->start();
    bool fed = false;
    // Waits on the state alone: a program that cannot be started goes from Starting straight to
    // NotRunning. Each wait is made before the state is read, so no change falls between.
    for (;;) {
        SignalWait change(process, &QProcess::stateChanged);
        const QProcess::ProcessState state = process->state();
        if (state == QProcess::Running && !fed) {
            fed = true;
            deadline.start(deadline_);
            if (!input.isEmpty()) {
                process->write(input);
                process->closeWriteChannel();
            }
        }
        if (state == QProcess::NotRunning) break;
        co_await change;
    }
    if (process->error() == QProcess::FailedToStart) {
        throw Error(QStringLiteral("Could not run %1: %2").arg(program, process->errorString()));
    }
    CommandResult result;
    result.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    result.standardOutput = QString::fromLocal8Bit(process->readAllStandardOutput());
    result.standardError = QString::fromLocal8Bit(process->readAllStandardError());
    if (late) {
        result.exitCode = -1;
        result.standardError +=
            QStringLiteral("ended after its deadline of %1 ms\n").arg(qint64(deadline_.count()));
    }
    co_return result;
}

}  // namespace norvane
