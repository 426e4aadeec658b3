#include "platform/process_command_runner.h"

#include "core/async.h"
#include "core/errors.h"

#include <QProcess>
#include <QScopeGuard>

namespace norvane {

QCoro::Task<CommandResult> ProcessCommandRunner::run(QString program, QStringList arguments) {
    // Owned here and released with deleteLater(): the coroutine resumes from the process's own
    // signals.
    auto* process = new QProcess();
    const auto release = qScopeGuard([process] { process->deleteLater(); });
    process->setProgram(program);
    process->setArguments(arguments);
    process->setStandardInputFile(QProcess::nullDevice());
    process->start();
    // Waits on the state alone: a program that cannot be started goes from Starting straight
    // to NotRunning, without a finished signal. Each wait is made before the state is read, so
    // no change falls between the two.
    for (;;) {
        SignalWait change(process, &QProcess::stateChanged);
        if (process->state() == QProcess::NotRunning) break;
        co_await change;
    }
    if (process->error() == QProcess::FailedToStart) {
        throw Error(QStringLiteral("Could not run %1: %2").arg(program, process->errorString()));
    }
    CommandResult result;
    result.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    result.standardOutput = QString::fromLocal8Bit(process->readAllStandardOutput());
    result.standardError = QString::fromLocal8Bit(process->readAllStandardError());
    co_return result;
}

}  // namespace norvane
