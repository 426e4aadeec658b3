// Starts a GUI program and measures it from outside: the time from the start to the first line
// on its standard error that holds --pattern (by default the line the client logs, and the
// floors write, once the first frame of their first screen is out), and its peak memory (VmHWM)
// --settle-ms later. Then ends the program.
//
//   bench_launch [--pattern TEXT] [--settle-ms N] -- PROGRAM [ARGUMENTS...]
#include "bench_common.h"

#include <QProcess>

#include <csignal>

namespace {

constexpr int kLimitMs = 120'000;

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    const qsizetype separator = arguments.indexOf(QStringLiteral("--"));
    if (separator < 0 || separator + 1 >= arguments.size()) {
        bench::fail(QStringLiteral(
            "usage: bench_launch [--pattern TEXT] [--settle-ms N] -- PROGRAM [ARGUMENTS...]"));
    }
    const QByteArray pattern =
        bench::option(QStringLiteral("pattern"), QStringLiteral("First screen drawn")).toUtf8();
    const int settleMs = bench::option(QStringLiteral("settle-ms"), QStringLiteral("2000")).toInt();

    QProcess program;
    program.setProcessChannelMode(QProcess::SeparateChannels);
    program.setStandardOutputFile(QProcess::nullDevice());
    double firstFrameMs = -1;
    QByteArray pending;
    QElapsedTimer clock;
    QObject::connect(&program, &QProcess::readyReadStandardError, [&] {
        const double at = clock.nsecsElapsed() / 1e6;
        pending += program.readAllStandardError();
        if (firstFrameMs < 0 && pending.contains(pattern)) firstFrameMs = at;
        pending = pending.right(pattern.size());  // only a pattern cut in two must survive
    });
    clock.start();
    program.start(arguments[separator + 1], arguments.mid(separator + 2));
    if (!program.waitForStarted(kLimitMs)) bench::fail(QStringLiteral("the program did not start"));
    const bool drawn = bench::waitUntil(
        [&] { return firstFrameMs >= 0 || program.state() == QProcess::NotRunning; }, kLimitMs);
    if (!drawn || firstFrameMs < 0) bench::fail(QStringLiteral("no frame was reported"));
    QElapsedTimer settle;
    settle.start();
    bench::waitUntil([&] { return settle.elapsed() >= settleMs; }, settleMs + 1'000);
    const double peak = bench::peakMemoryMiB(QString::number(program.processId()));

    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    if (!program.waitForFinished(5'000)) {
        program.kill();
        program.waitForFinished(5'000);
    }
    bench::report("first_frame_ms", firstFrameMs);
    bench::report("peak_memory_mib", peak);
    return 0;
}
