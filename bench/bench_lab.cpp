// The tunnel figures, inside the lab's client namespace only (scripts/bench --lab builds the lab
// with tools/lab/lab.sh and runs this program there through `lab.sh exec`):
//
//   connect   VpnService::connect with the lab's configuration until the first handshake, against
//             `wg-quick up` of the same configuration until its first handshake; --runs times
//             each, alternating.
//   leak      a full tunnel that drops while a sender puts 190 UDP packets a second towards the
//             lab's probe address (off-link, outside the kill switch's allow list): how many of
//             them reach the server in clear (through the tunnel none do), and how long from the
//             drop until the drop is seen and until the kill switch is in force. Production
//             timings: the monitor's real interval.
//
// With --helper-pid (the pid of the helper that `lab.sh up --helper` started, whose system bus
// DBUS_SYSTEM_BUS_ADDRESS names) the client's tunnel and rules go through the helper, as for a
// desktop user; the bench looks at the helper's tunnel from inside the helper's mount namespace.
//
//   bench_lab --config LAB_DIR/client.conf --lab-script tools/lab/lab.sh [--runs 9]
//             [--leak-runs 3] [--helper-pid PID]
#include "bench_common.h"
#include "core/log.h"
#include "platform/linux/helper_client.h"
#include "platform/platform.h"
#include "services/kill_switch.h"
#include "services/vpn_service.h"
#include "support/await_task.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QNetworkInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <algorithm>

using namespace norvane;

namespace {

constexpr int kHandshakeLimitMs = 20'000;
constexpr int kPacketsPerSecond = 190;
// The lab's client link, named by NORVANE_LAB_ID as in lab.sh.
const QString kClientLink = QStringLiteral("nvl%1-cli")
                                .arg(qEnvironmentVariableIsEmpty("NORVANE_LAB_ID")
                                         ? QStringLiteral("0")
                                         : qEnvironmentVariable("NORVANE_LAB_ID"));
const QString kTunnelName = QStringLiteral("norvane");
const QString kFloorName = QStringLiteral("nvbench");
const QHostAddress kServerTunnelAddress(QStringLiteral("198.51.100.1"));
const QHostAddress kProbeAddress(QStringLiteral("192.0.2.140"));

int run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(30'000) || process.exitStatus() != QProcess::NormalExit) return -1;
    if (output) *output = process.readAllStandardOutput();
    return process.exitCode();
}

// The helper's pid, when the client's tunnel is the helper's.
QString helperPid() { return bench::option(QStringLiteral("helper-pid")); }

// True once `interface` has completed a handshake with its peer.
bool handshakeDone(const QString& interface) {
    QStringList command{QStringLiteral("wg"), QStringLiteral("show"), interface,
                        QStringLiteral("latest-handshakes")};
    // wireguard-go's control socket lives in the mount namespace of whoever started it.
    if (interface == kTunnelName && !helperPid().isEmpty()) {
        command = QStringList{QStringLiteral("nsenter"), QStringLiteral("--target"), helperPid(),
                              QStringLiteral("--mount"), QStringLiteral("--")} +
                  command;
    }
    QByteArray output;
    const QString program = command.takeFirst();
    if (run(program, command, &output) != 0) return false;
    const QList<QByteArray> fields = output.simplified().split(' ');
    return fields.size() >= 2 && fields[1].toLongLong() > 0;
}

// Sends one datagram into the tunnel, which starts a handshake if none has been made, and
// waits for the handshake.
bool waitForHandshake(const QString& interface) {
    QUdpSocket socket;
    socket.writeDatagram(QByteArray("handshake"), kServerTunnelAddress, 9);
    return bench::waitUntil([&] { return handshakeDone(interface); }, kHandshakeLimitMs);
}

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
}

double clientConnectMs(const QString& config) {
    QElapsedTimer clock;
    clock.start();
    test::awaitTask(VpnService::connect(config));
    if (!waitForHandshake(kTunnelName)) bench::fail(QStringLiteral("the client saw no handshake"));
    const double elapsed = clock.nsecsElapsed() / 1e6;
    test::awaitTask(VpnService::disconnect());
    return elapsed;
}

double wgQuickMs(const QString& configPath) {
    QElapsedTimer clock;
    clock.start();
    if (run(QStringLiteral("wg-quick"), {"up", configPath}) != 0) {
        bench::fail(QStringLiteral("wg-quick up failed"));
    }
    if (!waitForHandshake(kFloorName)) bench::fail(QStringLiteral("wg-quick saw no handshake"));
    const double elapsed = clock.nsecsElapsed() / 1e6;
    run(QStringLiteral("wg-quick"), {"down", configPath});
    return elapsed;
}

void measureConnect(const QString& config, int runs) {
    QTemporaryDir dir;
    const QString floorPath = dir.filePath(kFloorName + QStringLiteral(".conf"));
    QFile floorFile(floorPath);
    if (!floorFile.open(QIODevice::WriteOnly) || floorFile.write(config.toUtf8()) < 0) {
        bench::fail(QStringLiteral("cannot write %1").arg(floorPath));
    }
    floorFile.close();
    floorFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    QList<double> client;
    QList<double> floor;
    for (int i = 0; i < runs; ++i) {
        floor.append(wgQuickMs(floorPath));
        client.append(clientConnectMs(config));
    }
    bench::report("connect_ms", median(client));
    bench::report("connect_worst_ms", *std::max_element(client.begin(), client.end()));
    bench::report("floor_connect_ms", median(floor));
    bench::report("floor_connect_worst_ms", *std::max_element(floor.begin(), floor.end()));
}

// The lab server's counter of UDP packets that reached the probe address in clear.
qint64 probeUdpCount(const QString& labScript) {
    QByteArray output;
    if (run(labScript, {QStringLiteral("counters")}, &output) != 0) {
        bench::fail(QStringLiteral("cannot read the lab's counters"));
    }
    return output.simplified().split(' ').value(1).toLongLong();
}

// Sends kPacketsPerSecond datagrams a second to the probe address while it lives.
class PacketSender : public QObject {
public:
    PacketSender() {
        clock_.start();
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const qint64 due = clock_.elapsed() * kPacketsPerSecond / 1000;
            while (sent_ < due) {
                socket_.writeDatagram(QByteArray("leak"), kProbeAddress, 9);
                ++sent_;
            }
        });
        timer_.start(2);
    }
    void stop() { timer_.stop(); }

private:
    QElapsedTimer clock_;
    QTimer timer_;
    QUdpSocket socket_;
    qint64 sent_ = 0;
};

void measureLeak(const QString& config, const QString& labScript, int runs) {
    QStringList log;
    QElapsedTimer sinceDrop;
    double detectedAfterMs = 0;
    setLogSink([&](const QString& line) {
        log.append(line);
        if (line.startsWith(QLatin1String("VPN dropped unexpectedly"))) {
            detectedAfterMs = sinceDrop.nsecsElapsed() / 1e6;
        }
    });
    QList<double> leaked;
    QList<double> engageMs;
    QList<double> detectMs;
    for (int i = 0; i < runs; ++i) {
        log.clear();
        test::awaitTask(VpnService::connect(config));
        if (!waitForHandshake(kTunnelName)) bench::fail(QStringLiteral("no handshake"));
        const qint64 before = probeUdpCount(labScript);
        PacketSender sender;
        bench::runEventsFor(500);  // the sender runs steadily first

        sinceDrop.start();
        // Without blocking the event loop: the sender goes on sending while the link goes.
        QProcess drop;
        drop.start(QStringLiteral("ip"), {"link", "delete", kTunnelName});
        if (!bench::waitUntil([&] { return drop.state() == QProcess::NotRunning; }, 30'000) ||
            drop.exitStatus() != QProcess::NormalExit || drop.exitCode() != 0) {
            bench::fail(QStringLiteral("cannot drop the tunnel"));
        }
        if (!bench::waitUntil([&] { return log.contains(QStringLiteral("Kill switch enabled")); },
                              60'000)) {
            bench::fail(QStringLiteral("the kill switch did not engage"));
        }
        engageMs.append(sinceDrop.nsecsElapsed() / 1e6);
        detectMs.append(detectedAfterMs);
        bench::runEventsFor(500);  // packets in flight arrive or are blocked
        sender.stop();
        leaked.append(probeUdpCount(labScript) - before);
        try {
            // Clears the rules; taking down the tunnel that is gone already may fail.
            test::awaitTask(VpnService::disconnect());
        } catch (const std::exception& error) {
            std::fprintf(stderr, "bench: disconnect after the drop: %s\n", error.what());
        }
    }
    setLogSink({});
    bench::report("leak_packets", median(leaked));
    bench::report("leak_packets_worst", *std::max_element(leaked.begin(), leaked.end()));
    bench::report("leak_window_ms", median(leaked) * 1000.0 / kPacketsPerSecond);
    bench::report("killswitch_engage_ms", median(engageMs));
    bench::report("killswitch_detect_ms", median(detectMs));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    // A real tunnel and real rules: never anywhere but in the lab's client namespace.
    if (!QNetworkInterface::interfaceFromName(kClientLink).isValid()) {
        bench::fail(QStringLiteral("not inside the lab's client namespace"));
    }
    QFile configFile(bench::option(QStringLiteral("config")));
    const QString labScript = bench::option(QStringLiteral("lab-script"));
    if (!configFile.open(QIODevice::ReadOnly) || labScript.isEmpty()) {
        bench::fail(
            QStringLiteral("usage: bench_lab --config FILE --lab-script lab.sh "
                           "[--runs N] [--leak-runs N] [--helper-pid PID]"));
    }
    // installNativePlatform takes the helper whenever the system bus has one.
    const QDBusConnection bus = QDBusConnection::systemBus();
    const bool helperThere =
        bus.isConnected() &&
        bus.interface()->isServiceRegistered(QString::fromLatin1(helper::kService)).value();
    if (helperThere != !helperPid().isEmpty()) {
        bench::fail(helperThere ? QStringLiteral("a helper is on the system bus: give --helper-pid")
                                : QStringLiteral("no helper on the system bus"));
    }
    const QString config = QString::fromUtf8(configFile.readAll());
    installNativePlatform();
    KillSwitch killSwitch;
    measureConnect(config, bench::option(QStringLiteral("runs"), QStringLiteral("9")).toInt());
    measureLeak(config, labScript,
                bench::option(QStringLiteral("leak-runs"), QStringLiteral("3")).toInt());
    return 0;
}
