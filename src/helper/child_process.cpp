/*
 * Runs one helper tool as a coroutine. It starts the tool, feeds it its input, waits for it up to
 * a deadline and collects its exit code and output. Every branch ends by releasing the QProcess
 * with deleteLater.
 */
#include "helper/child_process.h"

#include <QPointer>
#include <QProcess>
#include <QProcessEnvironment>

#include <QCoroProcess>

#include <signal.h>
#include <unistd.h>

namespace norvane {

QCoro::Task<ChildResult> runChild(QString program, QStringList arguments, QByteArray input,
                                  std::chrono::milliseconds deadline) {
    // Released with deleteLater: the coroutine resumes from the process's own signal.
    QPointer<QProcess> process = new QProcess;
    // Starts from an empty environment, so only these two variables reach the tool.
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C"));
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/sbin:/usr/bin:/sbin:/bin"));
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::SeparateChannels);
    // setsid runs in the child before exec and makes it the leader of a new session and process
    // group whose id equals its pid; the group kill below relies on that.
    process->setChildProcessModifier([] { ::setsid(); });
    process->start(program, arguments);
    ChildResult result;
    // A start failure leaves exitCode at -1 and puts Qt's error text in standardError.
    if (!co_await qCoro(process.data()).waitForStarted()) {
        result.standardError = process->errorString().toUtf8();
        process->deleteLater();
        co_return result;
    }
    const qint64 group = process->processId();
    process->write(input);
    // Closing standard input lets a tool that reads until end of input go on.
    process->closeWriteChannel();
    const bool finished = co_await qCoro(process.data()).waitForFinished(deadline);
    if (!finished) {
        ::kill(-static_cast<pid_t>(group), SIGKILL);
        co_await qCoro(process.data()).waitForFinished(std::chrono::seconds(5));
        result.standardError = "ended at its deadline";
    } else if (process->exitStatus() == QProcess::NormalExit) {
        result.exitCode = process->exitCode();
        result.standardOutput = process->readAllStandardOutput();
        result.standardError = process->readAllStandardError();
    } else {
        result.standardError = "crashed";
    }
    process->deleteLater();
    co_return result;
}

}  // namespace norvane
