// The helper's own tunnel (DirectTunnel) against `wg-quick up`, inside the lab's client namespace
// only (scripts/bench --lab builds a lab of its own names with tools/lab/lab.sh and runs this
// program there through `lab.sh exec`):
//
//   direct    DirectTunnel::start with the lab's configuration, which completes at the first
//             handshake (provoked at once);
//   wg-quick  `wg-quick up` of the same configuration, then a datagram into the tunnel and the
//             wait for the first handshake (`wg show latest-handshakes`);
//             --runs times each, alternating which goes first.
//
// With --count direct|wg-quick it connects once and marks the start and the end of the connect
// with access("/nv-bench-mark/connect-start") and access("/nv-bench-mark/connect-done"), for
// scripts/bench to count the processes started in between under strace (the floor's wait for its
// handshake comes after the end mark: it is the benchmark's instrument, not wg-quick's work).
//
//   bench_direct_tunnel --config LAB_DIR/client.conf [--runs 9] [--count direct|wg-quick]
#include "bench_common.h"
#include "helper/direct_tunnel.h"
#include "support/await_task.h"

#include <QNetworkInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <unistd.h>

#include <algorithm>

using namespace norvane;

namespace {

constexpr int kHandshakeLimitMs = 20'000;
const QString kClientLink = QStringLiteral("nvl%1-cli")
                                .arg(qEnvironmentVariableIsEmpty("NORVANE_LAB_ID")
                                         ? QStringLiteral("0")
                                         : qEnvironmentVariable("NORVANE_LAB_ID"));
const QString kDirectName = QStringLiteral("nvbd0");
const QString kFloorName = QStringLiteral("nvbq0");
const QHostAddress kServerTunnelAddress(QStringLiteral("198.51.100.1"));

int run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30'000) || process.exitStatus() != QProcess::NormalExit) return -1;
    if (output) *output = process.readAllStandardOutput();
    return process.exitCode();
}

void mark(const char* name) {
    const QByteArray path = QByteArray("/nv-bench-mark/") + name;
    ::access(path.constData(), F_OK);
}

bool handshakeDone(const QString& interface) {
    QByteArray output;
    if (run(QStringLiteral("wg"), {"show", interface, "latest-handshakes"}, &output) != 0) {
        return false;
    }
    for (const QByteArray& line : output.split('\n')) {
        if (line.split('\t').value(1).trimmed().toLongLong() > 0) return true;
    }
    return false;
}

// The floor's first handshake: a datagram into the tunnel starts it.
bool floorHandshake() {
    QUdpSocket socket;
    socket.writeDatagram(QByteArray("handshake"), kServerTunnelAddress, 9);
    return bench::waitUntil([] { return handshakeDone(kFloorName); }, kHandshakeLimitMs);
}

double directMs(const QString& config, bool counting) {
    DirectTunnel tunnel(DirectTunnel::systemTools());
    test::awaitTask(tunnel.initialize(kDirectName));
    QElapsedTimer clock;
    if (counting) mark("connect-start");
    clock.start();
    test::awaitTask(tunnel.start(config));
    const double elapsed = clock.nsecsElapsed() / 1e6;
    if (counting) mark("connect-done");
    test::awaitTask(tunnel.stop());
    return elapsed;
}

double wgQuickMs(const QString& configPath, bool counting) {
    QElapsedTimer clock;
    if (counting) mark("connect-start");
    clock.start();
    if (run(QStringLiteral("wg-quick"), {"up", configPath}) != 0) {
        bench::fail(QStringLiteral("wg-quick up failed"));
    }
    if (counting) mark("connect-done");
    if (!floorHandshake()) bench::fail(QStringLiteral("wg-quick saw no handshake"));
    const double elapsed = clock.nsecsElapsed() / 1e6;
    run(QStringLiteral("wg-quick"), {"down", configPath});
    return elapsed;
}

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[(values.size() - 1) / 2];
}

double worst(const QList<double>& values) {
    return values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end());
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // A real tunnel: never anywhere but in the lab's client namespace.
    if (!QNetworkInterface::interfaceFromName(kClientLink).isValid()) {
        bench::fail(QStringLiteral("not inside the lab's client namespace"));
    }
    QFile configFile(bench::option(QStringLiteral("config")));
    if (!configFile.open(QIODevice::ReadOnly)) {
        bench::fail(QStringLiteral(
            "usage: bench_direct_tunnel --config FILE [--runs N] [--count direct|wg-quick]"));
    }
    const QString config = QString::fromUtf8(configFile.readAll());
    QTemporaryDir directory;
    const QString floorPath = directory.filePath(kFloorName + QStringLiteral(".conf"));
    QFile floorFile(floorPath);
    if (!floorFile.open(QIODevice::WriteOnly) || floorFile.write(config.toUtf8()) < 0) {
        bench::fail(QStringLiteral("cannot write %1").arg(floorPath));
    }
    floorFile.close();
    floorFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    try {
        const QString count = bench::option(QStringLiteral("count"));
        if (count == QLatin1String("direct")) {
            directMs(config, true);
            return 0;
        }
        if (count == QLatin1String("wg-quick")) {
            wgQuickMs(floorPath, true);
            return 0;
        }
        QList<double> direct;
        QList<double> floor;
        const int runs = bench::option(QStringLiteral("runs"), QStringLiteral("9")).toInt();
        for (int i = 0; i < runs; ++i) {
            if (i % 2 == 0) {
                direct.append(directMs(config, false));
                floor.append(wgQuickMs(floorPath, false));
            } else {
                floor.append(wgQuickMs(floorPath, false));
                direct.append(directMs(config, false));
            }
        }
        bench::report("direct_connect_ms", median(direct));
        bench::report("direct_connect_worst_ms", worst(direct));
        bench::report("wgquick_connect_ms", median(floor));
        bench::report("wgquick_connect_worst_ms", worst(floor));
    } catch (const std::exception& error) {
        bench::fail(QString::fromUtf8(error.what()));
    }
    return 0;
}
