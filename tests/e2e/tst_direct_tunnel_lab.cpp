// The helper's own tunnel (DirectTunnel), for real, inside the lab (tools/lab/lab.sh).
//
// Started as root, the test builds a lab of its own names, runs itself again inside the lab's
// client namespace (so the tunnel never reaches the machine's own namespace) and tears the lab
// down whatever the outcome. Without root or the lab's tools it skips. The kernel here may have
// no WireGuard: the tunnel then runs on wireguard-go, as on such a system.
#include "core/errors.h"
#include "helper/direct_tunnel.h"
#include "support/await_task.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <net/if.h>
#include <unistd.h>

using namespace norvane;
using namespace norvane::test;

namespace {
constexpr char kInsideVariable[] = "NORVANE_LAB_INSIDE";
constexpr int kLongWaitMs = 30'000;  // a wait for a condition, never a sleep
const QString kInterface = QStringLiteral("nvft0");
const QString kProbeAddress = QStringLiteral("192.0.2.140");
const QString kProbeAddress6 = QStringLiteral("2001:db8:3::40");
const QString kServerEndpoint = QStringLiteral("192.0.2.10:51820");
const QString kSilentEndpoint = QStringLiteral("192.0.2.10:51999");  // nothing listens there
const QString kTunnelDns = QStringLiteral("nameserver 198.51.100.1");

[[maybe_unused]] const bool kOwnLabNames = [] {
    if (qEnvironmentVariableIsEmpty("NORVANE_LAB_NAME") &&
        qEnvironmentVariableIsEmpty("NORVANE_LAB_ID")) {
        qputenv("NORVANE_LAB_NAME", "nv-ft");
        qputenv("NORVANE_LAB_ID", "f1");
    }
    return true;
}();

QString labScript() {
    return QDir::cleanPath(QStringLiteral(NORVANE_TEST_DATA_DIR "/../../tools/lab/lab.sh"));
}

QString labDirectory() {
    const QString configured = qEnvironmentVariable("NORVANE_LAB_DIR");
    return configured.isEmpty() ? QStringLiteral("/run/") + qEnvironmentVariable("NORVANE_LAB_NAME")
                                : configured;
}

QString labUnavailable() {
    if (geteuid() != 0) return QStringLiteral("the tunnel lab needs root (CI runs it as root)");
    for (const char* tool :
         {"ip", "wg", "wireguard-go", "nft", "ping", "resolvconf", "python3", "unshare"}) {
        if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty()) {
            return QStringLiteral("the tunnel lab needs %1").arg(QLatin1String(tool));
        }
    }
    return {};
}

int run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(kLongWaitMs)) return -1;
    if (output) *output = process.readAllStandardOutput();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

int runForwarded(const QString& program, const QStringList& arguments,
                 const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit) return -1;
    return process.exitCode();
}

int runInsideLab(int argc, char** argv) {
    const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    int code = runForwarded(labScript(), {QStringLiteral("up")}, environment);
    if (code == 0) {
        QStringList arguments{QStringLiteral("exec"), QCoreApplication::applicationFilePath()};
        for (int i = 1; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
        QProcessEnvironment inside = environment;
        inside.insert(QString::fromLatin1(kInsideVariable), QStringLiteral("1"));
        code = runForwarded(labScript(), arguments, inside);
    } else {
        qWarning("The tunnel lab could not be built");
    }
    if (runForwarded(labScript(), {QStringLiteral("down")}, environment) != 0) code = 1;
    return code == 0 ? 0 : 1;
}

// Packets that came out of a tunnel at a probe address, and those that reached it in clear.
QPair<qint64, qint64> tunnelAndClear() {
    QByteArray output;
    run(labScript(), {QStringLiteral("counters")}, &output);
    const QList<QByteArray> parts = output.simplified().split(' ');
    if (parts.size() != 7) return {-1, -1};
    qint64 clear = 0;
    for (int i = 0; i < 6; ++i) clear += parts[i].toLongLong();
    return {parts[6].toLongLong(), clear};
}

bool ping(const QString& address) {
    return run(QStringLiteral("ping"), {"-c", "1", "-W", "2", "-n", address}) == 0;
}

// Everything a tunnel could leave behind in this namespace but its DNS entry.
QString systemState() {
    QString state;
    for (const QStringList& arguments : QList<QStringList>{{"-4", "rule"},
                                                           {"-6", "rule"},
                                                           {"-4", "route", "show", "table", "all"},
                                                           {"-6", "route", "show", "table", "all"},
                                                           {"-o", "link"},
                                                           {"-o", "address"}}) {
        QByteArray output;
        run(QStringLiteral("ip"), arguments, &output);
        state += arguments.join(' ') + ":\n" + QString::fromUtf8(output);
    }
    return state;
}

QString resolvConf() {
    QFile file(QStringLiteral("/etc/resolv.conf"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool interfacePresent() { return ::if_nametoindex(qPrintable(kInterface)) != 0; }

DirectTunnel::Tools labTools() {
    DirectTunnel::Tools tools = DirectTunnel::systemTools();
    tools.socketDirectory = QStringLiteral("/run/wireguard");  // the lab's private one
    tools.dns.resolved = false;                                // the lab has resolvconf only
    return tools;
}

}  // namespace

class DirectTunnelLabTest : public QObject {
    Q_OBJECT

private:
    QString config_;
    QString before_;
    std::unique_ptr<DirectTunnel> tunnel_;  // the case's tunnel, taken down after it

    DirectTunnel& makeTunnel(DirectTunnel::Tools tools,
                             DirectTunnel::Timings timings = DirectTunnel::Timings()) {
        // The owner's way: named at construction.
        tunnel_ = std::make_unique<DirectTunnel>(std::move(tools), kInterface, timings);
        return *tunnel_;
    }

    // Nothing of the tunnel is left: no interface, rule, route, address, DNS entry or device.
    void verifyNothingLeft() {
        QVERIFY(!interfacePresent());
        QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists("/run/wireguard/" + kInterface + ".sock"),
                                 kLongWaitMs);
        const QString after = systemState();
        QStringList changed;
        for (const QString& line : after.split('\n')) {
            if (!before_.contains(line)) changed << "+ " + line;
        }
        for (const QString& line : before_.split('\n')) {
            if (!after.contains(line)) changed << "- " + line;
        }
        QVERIFY2(changed.isEmpty(), qPrintable(changed.join('\n')));
        QByteArray entries;
        run(QStringLiteral("resolvconf"), {QStringLiteral("-l"), kInterface}, &entries);
        QCOMPARE(entries.trimmed(), QByteArray());
        QVERIFY2(!resolvConf().contains(kTunnelDns), qPrintable(resolvConf()));
    }

private slots:
    void initTestCase() {
        if (!qEnvironmentVariableIsSet(kInsideVariable)) {
            const QString reason = labUnavailable();
            QSKIP(qPrintable(reason.isEmpty() ? QStringLiteral("run outside the lab") : reason));
        }
        QFile file(labDirectory() + QStringLiteral("/client.conf"));
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
        config_ = QString::fromUtf8(file.readAll());
        QVERIFY(config_.contains(kServerEndpoint));
        // A fresh lab's links are still checking their link-local addresses; until they are
        // done, neither IPv6 nor the state to compare with has settled.
        QTRY_VERIFY_WITH_TIMEOUT(!systemState().contains(QLatin1String("tentative")), kLongWaitMs);
        before_ = systemState();
    }

    // A failed case leaves no tunnel to the next.
    void cleanup() {
        if (tunnel_) awaitTask(tunnel_->stop());
        tunnel_.reset();
    }

    // The lab's full tunnel (IPv4, IPv6, DNS): up at the first handshake, traffic and names
    // through it, and down without a trace.
    void fullTunnelUpAndDown() {
        DirectTunnel& tunnel = makeTunnel(labTools());
        QSignalSpy stages(&tunnel, &TunnelComponent::stageChanged);
        awaitTask(tunnel.start(config_));

        QCOMPARE(awaitTask(tunnel.stage()), TunnelComponent::Stage::Connected);
        QCOMPARE(stages.takeLast().at(0).value<TunnelComponent::Stage>(),
                 TunnelComponent::Stage::Connected);
        const qint64 handshake = awaitTask(tunnel.lastHandshake());
        QVERIFY(qAbs(QDateTime::currentSecsSinceEpoch() - handshake) < 60);
        QVERIFY(tunnel.isUp());
        const QList<std::pair<QHostAddress, quint16>> endpoints = awaitTask(tunnel.endpoints());
        QCOMPARE(endpoints.size(), 1);
        QCOMPARE(endpoints.value(0).first, QHostAddress("192.0.2.10"));
        QCOMPARE(endpoints.value(0).second, quint16(51820));
        QCOMPARE(tunnel.interfaceIndex(), int(::if_nametoindex(qPrintable(kInterface))));

        const auto before = tunnelAndClear();
        QVERIFY(ping(kProbeAddress));
        QVERIFY2(ping(kProbeAddress6), qPrintable(systemState()));
        const auto after = tunnelAndClear();
        QVERIFY2(after.first - before.first >= 2 && after.second == before.second,
                 qPrintable(QStringLiteral("tunnel %1 -> %2, clear %3 -> %4")
                                .arg(before.first)
                                .arg(after.first)
                                .arg(before.second)
                                .arg(after.second)));
        QVERIFY2(resolvConf().contains(kTunnelDns), qPrintable(resolvConf()));

        awaitTask(tunnel.stop());
        QCOMPARE(stages.takeLast().at(0).value<TunnelComponent::Stage>(),
                 TunnelComponent::Stage::Disconnected);
        QCOMPARE(awaitTask(tunnel.stage()), TunnelComponent::Stage::Disconnected);
        verifyNothingLeft();
    }

    // A helper that restarts takes its tunnel back from the footprint it kept: the tunnel still
    // up, or what a dropped one left (its rules and DNS entry), and takes it all down.
    void takenBackAfterARestart_data() {
        QTest::addColumn<bool>("dropped");
        QTest::newRow("still up") << false;
        QTest::newRow("dropped meanwhile") << true;
    }

    void takenBackAfterARestart() {
        QFETCH(bool, dropped);
        QByteArray kept;
        DirectTunnel::Footprint before;
        {
            DirectTunnel earlier(labTools());
            awaitTask(earlier.initialize(kInterface));
            awaitTask(earlier.start(config_));
            before = earlier.footprint();
            kept = before.toText();
        }  // the earlier run ends; its tunnel stays
        QVERIFY(interfacePresent());
        if (dropped) QCOMPARE(run("ip", {"link", "del", kInterface}), 0);

        DirectTunnel& tunnel = makeTunnel(labTools());
        const std::optional<DirectTunnel::Footprint> footprint =
            DirectTunnel::Footprint::fromText(kept);
        QVERIFY(footprint);
        tunnel.adopt(*footprint);
        QCOMPARE(tunnel.isUp(), !dropped);
        QCOMPARE(awaitTask(tunnel.stage()), dropped ? TunnelComponent::Stage::Disconnected
                                                    : TunnelComponent::Stage::Connected);
        QCOMPARE(tunnel.interfaceIndex(), dropped ? 0 : before.interfaceIndex);
        // The endpoints the kill switch's guard lets through, as the device was given them.
        const QList<std::pair<QHostAddress, quint16>> endpoints = awaitTask(tunnel.endpoints());
        QCOMPARE(endpoints.size(), dropped ? 0 : 1);
        if (!dropped) QCOMPARE(endpoints.value(0).first, QHostAddress("192.0.2.10"));
        if (!dropped) QCOMPARE(endpoints.value(0).second, quint16(51820));
        QVERIFY(!before.rules.empty());
        QCOMPARE(tunnel.footprint().rules, before.rules);
        if (!dropped) QVERIFY(ping(kProbeAddress));
        awaitTask(tunnel.stop());
        verifyNothingLeft();
    }

    // A device whose interface and control socket come late (a loaded machine) is waited for.
    void lateDeviceIsAwaited() {
        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        const QString slow = directory.filePath(QStringLiteral("slow-wireguard-go"));
        QFile script(slow);
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write(
            "#!/bin/sh\n(sleep 0.5; exec /usr/bin/wireguard-go \"$1\") "
            ">/dev/null 2>&1 </dev/null &\n");
        script.close();
        QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::ExeOwner));
        DirectTunnel::Tools tools = labTools();
        tools.wireguardGo = slow;
        tools.tryKernel = false;
        DirectTunnel& tunnel = makeTunnel(tools);
        awaitTask(tunnel.start(config_));
        QCOMPARE(awaitTask(tunnel.stage()), TunnelComponent::Stage::Connected);
        awaitTask(tunnel.stop());
        verifyNothingLeft();
    }

    // A server that does not answer fails the start with the tunnel's text, and takes it down.
    void silentServerFailsTheStart() {
        DirectTunnel::Timings timings;
        timings.answerWait = std::chrono::seconds(2);
        DirectTunnel& tunnel = makeTunnel(labTools(), timings);
        QString silent = config_;
        silent.replace(kServerEndpoint, kSilentEndpoint);
        try {
            awaitTask(tunnel.start(silent));
            QFAIL("the start succeeded");
        } catch (const NoAnswerError& error) {
            QCOMPARE(error.text(), QStringLiteral("Exception: No answer from the server at "
                                                  "192.0.2.10:51999 within 2 seconds"));
        }
        QCOMPARE(awaitTask(tunnel.stage()), TunnelComponent::Stage::Disconnected);
        verifyNothingLeft();
    }

    // An interface of that name that is not the tunnel's is neither taken over nor removed.
    void foreignInterfaceStays() {
        QCOMPARE(run("ip", {"tuntap", "add", "dev", kInterface, "mode", "tun"}), 0);
        const auto removeIt = qScopeGuard([] { run("ip", {"link", "del", kInterface}); });
        DirectTunnel& tunnel = makeTunnel(labTools());
        // Nor is a DNS entry named after it.
        QByteArray entry("nameserver 192.0.2.53\n");
        QProcess resolvconf;
        resolvconf.start(QStringLiteral("resolvconf"), {"-a", kInterface});
        resolvconf.write(entry);
        resolvconf.closeWriteChannel();
        QVERIFY(resolvconf.waitForFinished(kLongWaitMs) && resolvconf.exitCode() == 0);
        const auto removeEntry = qScopeGuard([] {
            run(QStringLiteral("resolvconf"), {"-d", kInterface, "-f"});
        });

        QVERIFY_THROWS_EXCEPTION(Error, awaitTask(tunnel.start(config_)));
        awaitTask(tunnel.stop());
        QVERIFY(interfacePresent());
        QByteArray entries;
        run(QStringLiteral("resolvconf"), {QStringLiteral("-l"), kInterface}, &entries);
        QVERIFY2(entries.contains("192.0.2.53"), entries.constData());
    }
};

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (!qEnvironmentVariableIsSet(kInsideVariable) && labUnavailable().isEmpty()) {
        return runInsideLab(argc, argv);
    }
    DirectTunnelLabTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_direct_tunnel_lab.moc"
