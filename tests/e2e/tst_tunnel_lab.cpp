// A real tunnel and a real kill switch, inside the lab's network namespaces (tools/lab/lab.sh).
//
// Started normally, the test builds the lab, runs itself again inside the lab's client
// namespace (so the tunnel and the firewall rules never reach the machine's own namespace) and
// tears the lab down whatever the outcome. Without root or the lab's tools it skips.
#include "core/log.h"
#include "core/timings.h"
#include "platform/linux/helper_tunnel_component.h"
#include "platform/linux/nft_rule_tool.h"
#include "platform/linux/wg_quick_tunnel.h"
#include "platform/platform.h"
#include "services/kill_switch.h"
#include "services/vpn_service.h"
#include "support/await_task.h"
#include "support/test_environment.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>
#include <QUdpSocket>

#include <unistd.h>

using namespace norvane;
using namespace norvane::test;

namespace {
constexpr char kInsideVariable[] = "NORVANE_LAB_INSIDE";
constexpr char kEngageOption[] = "--engage-kill-switch";
// The lab's names follow NORVANE_LAB_NAME and NORVANE_LAB_ID, as in lab.sh.
QString labName() {
    const QString configured = qEnvironmentVariable("NORVANE_LAB_NAME");
    return configured.isEmpty() ? QStringLiteral("norvane-lab") : configured;
}
QString labId() {
    const QString configured = qEnvironmentVariable("NORVANE_LAB_ID");
    return configured.isEmpty() ? QStringLiteral("0") : configured;
}
const QString kClientNamespace = labName() + QStringLiteral("-client");
const QString kClientLink = QStringLiteral("nvl%1-cli").arg(labId());
const QString kProbeAddress = QStringLiteral("192.0.2.20");    // outside the allow list
const QString kAllowedAddress = QStringLiteral("192.0.2.10");  // the server, allow-listed
const QString kServerTunnelAddress = QStringLiteral("198.51.100.1");

QString labScript() {
    return QDir::cleanPath(QStringLiteral(NORVANE_TEST_DATA_DIR "/../../tools/lab/lab.sh"));
}

QString labDirectory() {
    const QString configured = qEnvironmentVariable("NORVANE_LAB_DIR");
    return configured.isEmpty() ? QStringLiteral("/run/") + labName() : configured;
}

// Why the lab cannot run here, or nothing when it can.
QString labUnavailable() {
    if (geteuid() != 0) return QStringLiteral("the tunnel lab needs root (CI runs it as root)");
    for (const char* tool : {"ip", "wg", "wg-quick", "wireguard-go", "nft", "ping"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            return QStringLiteral("the tunnel lab needs %1").arg(QLatin1String(tool));
        }
    }
    return {};
}

int runForwarded(
    const QString& program, const QStringList& arguments,
    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit) return -1;
    return process.exitCode();
}

// The outer run: lab up, this test inside the client namespace, lab down.
int runInsideLab(int argc, char** argv) {
    const QString script = labScript();
    int code = runForwarded(script, {QStringLiteral("up")});
    if (code == 0) {
        QStringList arguments{QStringLiteral("netns"), QStringLiteral("exec"), kClientNamespace,
                              QCoreApplication::applicationFilePath()};
        for (int i = 1; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kInsideVariable), QStringLiteral("1"));
        code = runForwarded(QStringLiteral("ip"), arguments, environment);
    } else {
        qWarning("The tunnel lab could not be built");
    }
    if (runForwarded(script, {QStringLiteral("down")}) != 0) {
        qWarning("The tunnel lab could not be torn down");
        if (code == 0) code = 1;
    }
    return code == 0 ? 0 : 1;
}

struct Counters {
    qint64 tcp = -1;
    qint64 udp = -1;
    qint64 icmp = -1;
};

// Packets from the client that reached the probe address, counted in the server namespace.
Counters serverCounters() {
    QProcess process;
    process.start(labScript(), {QStringLiteral("counters")});
    process.waitForFinished(10'000);
    const QStringList parts =
        QString::fromLatin1(process.readAllStandardOutput()).simplified().split(QLatin1Char(' '));
    if (parts.size() != 3) return {};
    return {parts[0].toLongLong(), parts[1].toLongLong(), parts[2].toLongLong()};
}

int run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10'000)) return -1;
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

bool ping(const QString& address) {
    return run(QStringLiteral("ping"), {"-c", "1", "-W", "1", "-n", address}) == 0;
}

// One TCP, one UDP and one ICMP probe to the probe address.
void sendProbes() {
    QTcpSocket tcp;
    tcp.connectToHost(kProbeAddress, 9);
    tcp.waitForConnected(1'000);
    QUdpSocket udp;
    udp.writeDatagram(QByteArray("probe"), QHostAddress(kProbeAddress), 9);
    udp.waitForBytesWritten(200);
    ping(kProbeAddress);
}

// What the probes changed on the server's counters.
// Whether a ping from the namespace behind the client, forwarded by it, reaches the probe
// address, with the packets counted at the far end.
Counters forwardedProbeDelta() {
    const Counters before = serverCounters();
    run(labScript(), {"lan", "ping", "-c", "1", "-W", "1", "-n", kProbeAddress});
    const Counters after = serverCounters();
    return {after.tcp - before.tcp, after.udp - before.udp, after.icmp - before.icmp};
}

Counters probeDelta() {
    const Counters before = serverCounters();
    sendProbes();
    const Counters after = serverCounters();
    return {after.tcp - before.tcp, after.udp - before.udp, after.icmp - before.icmp};
}

bool killSwitchTableExists() {
    return run(QStringLiteral("nft"), {"list", "table", "inet", NftRuleTool::kTable}) == 0;
}
}  // namespace

class TunnelLabTest : public QObject {
    Q_OBJECT

private:
    LogCapture* log_ = nullptr;
    KillSwitch killSwitch_;
    QString config_;

private slots:
    void initTestCase() {
        if (!qEnvironmentVariableIsSet(kInsideVariable)) {
            const QString reason = labUnavailable();
            QSKIP(qPrintable(reason.isEmpty()
                                 ? QStringLiteral("run it without arguments to build the lab")
                                 : reason));
        }
        // Never touch a namespace but the lab's: its link must be here.
        QVERIFY2(QNetworkInterface::interfaceFromName(kClientLink).isValid(),
                 "not inside the lab's client namespace");
        QFile config(labDirectory() + QStringLiteral("/client.conf"));
        QVERIFY(config.open(QIODevice::ReadOnly));
        config_ = QString::fromUtf8(config.readAll());
        installNativePlatform();
        Timings timings = shortTimings();
        timings.monitorInterval = milliseconds(250);
        setTimings(timings);
        log_ = new LogCapture;
    }

    void cleanupTestCase() {
        if (log_) {
            try {
                awaitTask(VpnService::disconnect());
            } catch (const std::exception& error) {
                qWarning("Disconnect at the end failed: %s", error.what());
            }
        }
        delete log_;
    }

    void connectReachesTheServerThroughTheTunnel() {
        auto stream = VpnService::statusStream();
        QSignalSpy statuses(stream.get(), &StatusStream::status);
        const Counters before = probeDelta();
        QVERIFY2(before.tcp > 0 && before.udp > 0 && before.icmp > 0,
                 "probes must reach the server before any rule is in force");
        QVERIFY2(forwardedProbeDelta().icmp > 0,
                 "the lan must reach the server through the client");

        awaitTask(VpnService::connect(config_));
        QTRY_VERIFY_WITH_TIMEOUT(
            statuses.contains(QVariantList{QStringLiteral("VpnStage.connected")}), 3'000);
        QCOMPARE(awaitTask(VpnService::getStatus()), QStringLiteral("VpnStage.connected"));
        QVERIFY2(ping(kServerTunnelAddress), "no answer from the server's tunnel address");
        QVERIFY(log_->withPrefix("VPN dropped").isEmpty());
    }

    void droppedTunnelEngagesTheKillSwitch() {
        QVERIFY(VpnService::_monitoring());
        // From outside the client: the tunnel interface goes away.
        QCOMPARE(run(QStringLiteral("ip"), {"link", "delete", "norvane"}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(log_->withPrefix("Kill switch enabled").size(), 1, 3'000);
        QCOMPARE(log_->withPrefix("VPN dropped unexpectedly - enabling kill switch").size(), 1);
        QVERIFY(!VpnService::_monitoring());

        const Counters blocked = probeDelta();
        QCOMPARE(blocked.tcp, 0);
        QCOMPARE(blocked.udp, 0);
        QCOMPARE(blocked.icmp, 0);
        QCOMPARE(forwardedProbeDelta().icmp, 0);
        QVERIFY2(ping(kAllowedAddress), "the allow-listed server must stay reachable");
        QVERIFY2(run(QStringLiteral("ping"), {"-c", "1", "-W", "1", "127.0.0.1"}) == 0,
                 "loopback must stay open");
    }

    void disconnectClearsTheRules() {
        awaitTask(VpnService::disconnect());
        QVERIFY(!killSwitchTableExists());
        QCOMPARE(log_->withPrefix("Delete NorvaneKillSwitch: exit=0 ").size(), 1);
        QCOMPARE(log_->withPrefix("Kill switch cleared").size(), 1);
        const Counters open = probeDelta();
        QVERIFY(open.tcp > 0 && open.udp > 0 && open.icmp > 0);
        QVERIFY(forwardedProbeDelta().icmp > 0);
        QCOMPARE(awaitTask(VpnService::getStatus()), QStringLiteral("VpnStage.disconnected"));
    }

    void rulesOfAnEarlierProcessAreCleared() {
        QCOMPARE(run(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kEngageOption)}),
                 0);
        QVERIFY(killSwitchTableExists());
        const Counters blocked = probeDelta();
        QVERIFY(blocked.tcp == 0 && blocked.udp == 0 && blocked.icmp == 0);

        awaitTask(VpnService::unblockTraffic());
        QVERIFY(!killSwitchTableExists());
        const Counters open = probeDelta();
        QVERIFY(open.tcp > 0 && open.udp > 0 && open.icmp > 0);
    }

    void connectAgainAfterADisconnect() {
        awaitTask(VpnService::connect(config_));
        QTRY_COMPARE_WITH_TIMEOUT(awaitTask(VpnService::getStatus()),
                                  QStringLiteral("VpnStage.connected"), 3'000);
        QVERIFY(ping(kServerTunnelAddress));
        awaitTask(VpnService::disconnect());
        QVERIFY(!QNetworkInterface::interfaceFromName(QStringLiteral("norvane")).isValid());
        QVERIFY(ping(kProbeAddress));
    }

    void helperBringsTheTunnelUpAndTellsOfItsDrop() {
        // A private system bus in the lab, with the helper on it; the test is its client.
        QProcess bus;
        bus.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=" NORVANE_TEST_DATA_DIR "/helper/system-bus.conf"),
                   QStringLiteral("--print-address"), QStringLiteral("--nofork")});
        QVERIFY(bus.waitForStarted());
        QTRY_VERIFY(bus.canReadLine());
        const QString address = QString::fromUtf8(bus.readLine()).trimmed();
        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
        helper.setProcessEnvironment(environment);
        helper.setProcessChannelMode(QProcess::ForwardedChannels);
        helper.start(QStringLiteral(NORVANE_HELPER_PROGRAM), QStringList());
        QVERIFY(helper.waitForStarted());
        const auto stopAll = qScopeGuard([&] {
            helper.kill();
            helper.waitForFinished();
            bus.kill();
            bus.waitForFinished();
        });
        QDBusConnection connection = QDBusConnection::connectToBus(address, QStringLiteral("lab"));
        QTRY_VERIFY(
            connection.interface()->isServiceRegistered(QStringLiteral("net.norvane.Helper1")));

        HelperTunnelComponent tunnel(connection);
        QSignalSpy stages(&tunnel, &TunnelComponent::stageChanged);
        awaitTask(tunnel.initialize(QStringLiteral("norvane")));
        awaitTask(tunnel.start(config_));
        QTRY_VERIFY(
            stages.contains(QVariantList{QVariant::fromValue(TunnelComponent::Stage::Connected)}));
        QVERIFY(ping(kServerTunnelAddress));

        // Taken away from outside: the helper tells at once, nothing asks it.
        stages.clear();
        QElapsedTimer sinceDrop;
        sinceDrop.start();
        QCOMPARE(run(QStringLiteral("ip"), {"link", "delete", "norvane"}), 0);
        QTRY_COMPARE(stages.size(), 1);
        QCOMPARE(stages.at(0).at(0).value<TunnelComponent::Stage>(),
                 TunnelComponent::Stage::Disconnected);
        qInfo("Drop told after %lld ms", static_cast<long long>(sinceDrop.elapsed()));
        awaitTask(tunnel.stop());
    }

    void silentServerFailsTheStartAndLeavesNothing() {
        // Nobody listens at this address on the lab's link.
        QString config = config_;
        config.replace(QRegularExpression(QStringLiteral("Endpoint = [^\\n]*")),
                       QStringLiteral("Endpoint = 192.0.2.30:51820"));
        WgQuickTunnel tunnel(WgQuickTunnel::systemTools(), {milliseconds(1500), milliseconds(20)});
        awaitTask(tunnel.initialize(QStringLiteral("norvane")));
        QCOMPARE(failureOf([&] { return tunnel.start(config); }),
                 QStringLiteral("Exception: No answer from the server at 192.0.2.30:51820 within "
                                "1500 milliseconds"));
        QVERIFY(!QNetworkInterface::interfaceFromName(QStringLiteral("norvane")).isValid());
        QVERIFY(!killSwitchTableExists());
        QVERIFY(ping(kProbeAddress));
    }
};

int main(int argc, char** argv) {
    if (argc == 2 && qstrcmp(argv[1], kEngageOption) == 0) {
        // The "earlier process": engages the kill switch and leaves its rules behind.
        QCoreApplication application(argc, argv);
        installNativePlatform();
        KillSwitch killSwitch;
        awaitTask(VpnService::blockTraffic());
        return 0;
    }
    if (!qEnvironmentVariableIsSet(kInsideVariable) && labUnavailable().isEmpty()) {
        QCoreApplication application(argc, argv);
        return runInsideLab(argc, argv);
    }
    QCoreApplication application(argc, argv);
    TunnelLabTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tunnel_lab.moc"
