// Running a real child process: exit code, both outputs, closed input, inherited surroundings.
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include "core/errors.h"
#include "platform/process_command_runner.h"
#include "support/await_task.h"

using namespace norvane;
using namespace norvane::test;

class ProcessCommandRunnerTest : public QObject {
    Q_OBJECT

private slots:
    // The shell writes two lines to standard output and one to standard error, then exits with 3;
    // the result keeps both streams apart and the exit code as given.
    void collectsExitCodeAndBothOutputs() {
        ProcessCommandRunner runner;
        const CommandResult result = awaitTask(runner.run(
            "/bin/sh", {"-c", "printf 'line 1\\nline 2\\n'; printf 'oops\\n' >&2; exit 3"}));
        QCOMPARE(result.exitCode, 3);
        QCOMPARE(result.standardOutput, QStringLiteral("line 1\nline 2\n"));
        QCOMPARE(result.standardError, QStringLiteral("oops\n"));
    }

    void standardInputIsClosed() {
        ProcessCommandRunner runner;
        // cat would wait for ever on an open input.
        const CommandResult result = awaitTask(runner.run("/bin/cat", {}));
        QCOMPARE(result.exitCode, 0);
        QCOMPARE(result.standardOutput, QString());
    }

    // The working directory and the probe variable are set in this process before the run and put
    // back before the check, so a failing comparison leaves neither changed; the expected path is
    // the canonical one.
    void inheritsEnvironmentAndWorkingDirectory() {
        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        const QString previous = QDir::currentPath();
        QVERIFY(QDir::setCurrent(directory.path()));
        qputenv("NORVANE_RUNNER_PROBE", "inherited value");
        ProcessCommandRunner runner;
        const CommandResult result = awaitTask(
            runner.run("/bin/sh", {"-c", "printf '%s|%s' \"$NORVANE_RUNNER_PROBE\" \"$PWD\""}));
        QDir::setCurrent(previous);
        qunsetenv("NORVANE_RUNNER_PROBE");
        QCOMPARE(result.standardOutput,
                 QStringLiteral("inherited value|") + QDir(directory.path()).canonicalPath());
    }

    // A program that cannot start surfaces as a thrown Error whose text names the program, not as
    // a result with an exit code; QFAIL is reached only when nothing is thrown.
    void programThatCannotStartIsAnError() {
        ProcessCommandRunner runner;
        try {
            awaitTask(runner.run("/nonexistent/netsh", {"advfirewall"}));
            QFAIL("a missing program must fail");
        } catch (const Error& error) {
            QVERIFY2(error.text().startsWith("Could not run /nonexistent/netsh"),
                     qPrintable(error.text()));
        }
    }
};

QTEST_GUILESS_MAIN(ProcessCommandRunnerTest)
#include "tst_process_command_runner.moc"
