// A real tunnel and a real kill switch, inside the lab's network namespaces (tools/lab/lab.sh).
//
// Started normally (as root), the test makes a throwaway system user, builds the lab with the
// helper on the lab's private system bus allowing that user, runs itself again as root inside
// the lab's client namespace (so tunnels and firewall rules never reach the machine's own
// namespace), and tears the lab down and removes the user whatever the outcome. Without root
// or the lab's tools it skips.
//
// Inside, the first cases drive the tunnel in this process as root; the later ones drive a
// part of this program that runs as the user (--user-client) and reaches the tunnel and the
// firewall only through the helper, the way a desktop client does. Probes go from the client
// namespace to addresses in the lab's "net" namespace, never on the client's link: the server
// namespace counts those that arrive in clear and those that come out of a tunnel.
#include "core/async.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/timings.h"
#include "helper/nft_rule_tool.h"
#include "helper/system_tool.h"
#include "helper/wg_quick_tunnel.h"
#include "build_settings.h"
#include "platform/platform.h"
#include "services/kill_switch.h"
#include "services/vpn_service.h"
#include "support/await_task.h"
#include "support/test_environment.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <unistd.h>

using namespace norvane;
using namespace norvane::test;

namespace {
constexpr char kInsideVariable[] = "NORVANE_LAB_INSIDE";
constexpr char kUserVariable[] = "NORVANE_LAB_USER";
constexpr char kEngageOption[] = "--engage-kill-switch";
constexpr char kUserClientOption[] = "--user-client";
constexpr int kLongWaitMs = 30'000;  // a wait for a condition, never a sleep

// The lab's names follow NORVANE_LAB_NAME and NORVANE_LAB_ID, as in lab.sh. Unless told
// otherwise, this test builds a lab of its own names, which can stand beside the other labs.
constexpr char kLabNameVariable[] = "NORVANE_LAB_NAME";
constexpr char kLabIdVariable[] = "NORVANE_LAB_ID";
[[maybe_unused]] const bool kOwnLabNames = [] {
    if (qEnvironmentVariableIsEmpty(kLabNameVariable) &&
        qEnvironmentVariableIsEmpty(kLabIdVariable)) {
        qputenv(kLabNameVariable, "nvlab-tunnel");
        qputenv(kLabIdVariable, "tl");
    }
    return true;
}();
QString labName() {
    const QString configured = qEnvironmentVariable(kLabNameVariable);
    return configured.isEmpty() ? QStringLiteral("norvane-lab") : configured;
}
QString labId() {
    const QString configured = qEnvironmentVariable(kLabIdVariable);
    return configured.isEmpty() ? QStringLiteral("0") : configured;
}
const QString kClientLink = QStringLiteral("nvl%1-cli").arg(labId());
const QString kProbeAddress = QStringLiteral("192.0.2.140");  // in the net, off-link
const QString kProbeAddress6 = QStringLiteral("2001:db8:3::40");
const QString kAllowedAddress = QStringLiteral("192.0.2.10");  // the server, allow-listed
const QString kServerTunnelAddress = QStringLiteral("198.51.100.1");
const QString kTunnelDns = QStringLiteral("nameserver 198.51.100.1");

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
    for (const char* tool :
         {"ip", "wg", "wg-quick", "wireguard-go", "nft", "ping", "resolvconf", "python3",
          "dbus-daemon", "dbus-send", "unshare", "setpriv", "useradd", "userdel"}) {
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

QByteArray fileHash(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// The outer run: a user, the lab, this test inside the client namespace, then all of it gone.
int runInsideLab(int argc, char** argv) {
    const QString user = QStringLiteral("nvlab%1").arg(getpid());
    QTemporaryDir home;
    if (!home.isValid() ||
        run(QStringLiteral("useradd"),
            {"--system", "--user-group", "--no-create-home", "--home-dir", home.path(), "--shell",
             "/usr/sbin/nologin", user}) != 0 ||
        run(QStringLiteral("chown"), {user + QStringLiteral(":"), home.path()}) != 0) {
        qWarning("Cannot make the lab's user %s", qPrintable(user));
        return 1;
    }
    const QByteArray hostResolvConf = fileHash(QStringLiteral("/etc/resolv.conf"));
    const QString script = labScript();
    int code = runForwarded(
        script, {QStringLiteral("up"), QStringLiteral("--helper"),
                 QStringLiteral(NORVANE_HELPER_PROGRAM), QStringLiteral("--user"), user});
    if (code == 0) {
        QStringList arguments{QStringLiteral("exec"), QCoreApplication::applicationFilePath()};
        for (int i = 1; i < argc; ++i) arguments.append(QString::fromLocal8Bit(argv[i]));
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kInsideVariable), QStringLiteral("1"));
        environment.insert(QString::fromLatin1(kUserVariable), user);
        code = runForwarded(script, arguments, environment);
    } else {
        qWarning("The tunnel lab could not be built");
    }
    if (runForwarded(script, {QStringLiteral("down")}) != 0) {
        qWarning("The tunnel lab could not be torn down");
        code = 1;
    }
    if (run(QStringLiteral("userdel"), {user}) != 0) {
        qWarning("The lab's user %s could not be removed", qPrintable(user));
        code = 1;
    }
    if (fileHash(QStringLiteral("/etc/resolv.conf")) != hostResolvConf) {
        qWarning("The lab changed the machine's own /etc/resolv.conf");
        code = 1;
    }
    return code == 0 ? 0 : 1;
}

// Packets that reached a probe address, counted in the server namespace: in clear over the
// client's link, per protocol and family, and out of a tunnel.
struct Counters {
    qint64 tcp = -1, udp = -1, icmp = -1, tcp6 = -1, udp6 = -1, icmp6 = -1, tunnel = -1;

    qint64 inClear() const { return tcp + udp + icmp + tcp6 + udp6 + icmp6; }
    // Every protocol and family came through in clear.
    bool allInClear() const {
        return tcp > 0 && udp > 0 && icmp > 0 && tcp6 > 0 && udp6 > 0 && icmp6 > 0;
    }
    Counters operator-(const Counters& before) const {
        return {tcp - before.tcp,   udp - before.udp,     icmp - before.icmp,    tcp6 - before.tcp6,
                udp6 - before.udp6, icmp6 - before.icmp6, tunnel - before.tunnel};
    }
    QByteArray text() const {
        return QStringLiteral("clear tcp %1 udp %2 icmp %3 tcp6 %4 udp6 %5 icmp6 %6, tunnel %7")
            .arg(tcp)
            .arg(udp)
            .arg(icmp)
            .arg(tcp6)
            .arg(udp6)
            .arg(icmp6)
            .arg(tunnel)
            .toLatin1();
    }
};

Counters serverCounters() {
    QByteArray output;
    run(labScript(), {QStringLiteral("counters")}, &output);
    const QList<QByteArray> parts = output.simplified().split(' ');
    if (parts.size() != 7) return {};
    return {parts[0].toLongLong(), parts[1].toLongLong(), parts[2].toLongLong(),
            parts[3].toLongLong(), parts[4].toLongLong(), parts[5].toLongLong(),
            parts[6].toLongLong()};
}

bool ping(const QString& address) {
    return run(QStringLiteral("ping"), {"-c", "1", "-W", "1", "-n", address}) == 0;
}

// One UDP, one TCP and one ICMP probe to each probe address (the datagrams first: the later
// probes wait for their answers, by which time the datagrams have arrived).
void sendProbes() {
    for (const QString& address : {kProbeAddress, kProbeAddress6}) {
        QUdpSocket udp;
        udp.writeDatagram(QByteArray("probe"), QHostAddress(address), 9);
    }
    for (const QString& address : {kProbeAddress, kProbeAddress6}) {
        QTcpSocket tcp;
        tcp.connectToHost(address, 9);
        tcp.waitForConnected(1'000);
        ping(address);
    }
}

Counters probeDelta() {
    const Counters before = serverCounters();
    sendProbes();
    return serverCounters() - before;
}

// What pings from the namespace behind the client, forwarded by it, changed on the counters.
Counters forwardedProbeDelta() {
    const Counters before = serverCounters();
    for (const QString& address : {kProbeAddress, kProbeAddress6}) {
        run(labScript(), {"lan", "ping", "-c", "1", "-W", "1", "-n", address});
    }
    return serverCounters() - before;
}

bool killSwitchTableExists() {
    return run(QStringLiteral("nft"), {"list", "table", "inet", NftRuleTool::kTable}) == 0;
}

QString namespaceResolvConf() {
    QFile file(QStringLiteral("/etc/resolv.conf"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The part of the test that runs as the unprivileged user: serves the root part's requests, one
// a line on standard input, through the VPN service (which reaches the helper on the lab's
// system bus). Each gets one answer line, "ok [value]" or "error {text}"; meanwhile every log
// line goes out as "log {line}".
class UserClient : public QObject {
public:
    UserClient() {
        setLogSink([](const QString& line) { say(QStringLiteral("log ") + line); });
        connect(&input_, &QSocketNotifier::activated, this, &UserClient::readInput);
    }

private:
    static void say(const QString& line) {
        QFile out;
        out.open(stdout, QIODevice::WriteOnly);
        out.write(line.toUtf8() + '\n');
        out.flush();
    }

    void readInput() {
        char chunk[4096];
        const ssize_t size = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (size <= 0) {
            QCoreApplication::exit(0);
            return;
        }
        pending_.append(chunk, size);
        qsizetype end;
        while ((end = pending_.indexOf('\n')) >= 0) {
            const QString request = QString::fromUtf8(pending_.left(end));
            pending_.remove(0, end + 1);
            detach(serve(request));
        }
    }

    static QCoro::Task<> serve(QString request) {
        const QString verb = request.section(QLatin1Char(' '), 0, 0);
        try {
            if (verb == QLatin1String("connect")) {
                const QByteArray config =
                    QByteArray::fromBase64(request.section(QLatin1Char(' '), 1).toLatin1());
                co_await VpnService::connect(QString::fromUtf8(config));
                say(QStringLiteral("ok"));
            } else if (verb == QLatin1String("status")) {
                say(QStringLiteral("ok ") + co_await VpnService::getStatus());
            } else if (verb == QLatin1String("disconnect")) {
                co_await VpnService::disconnect();
                say(QStringLiteral("ok"));
            } else {
                say(QStringLiteral("error unknown request ") + verb);
            }
        } catch (const std::exception& error) {
            say(QStringLiteral("error ") + errorText(error));
        }
    }

    QSocketNotifier input_{STDIN_FILENO, QSocketNotifier::Read};
    QByteArray pending_;
};

int runUserClient() {
    if (geteuid() == 0) {
        qWarning("The user client must not run as root");
        return 1;
    }
    installNativePlatform();
    Timings timings = shortTimings();
    timings.monitorInterval = milliseconds(250);
    setTimings(timings);
    KillSwitch killSwitch;
    UserClient client;
    return QCoreApplication::exec();
}

// The root part's end of the user client: requests, answers and the log lines it sends.
class UserSession {
public:
    bool start(const QString& user) {
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { readOutput(); });
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(labScript(),
                       {QStringLiteral("client"), user, QCoreApplication::applicationFilePath(),
                        QString::fromLatin1(kUserClientOption)});
        return process_.waitForStarted();
    }
    ~UserSession() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(kLongWaitMs)) process_.kill();
        process_.waitForFinished();
    }
    // Sends one request and answers the reply line; empty when none came.
    QString request(const QString& line) {
        replies_.clear();
        process_.write(line.toUtf8() + '\n');
        if (!QTest::qWaitFor([this] { return !replies_.isEmpty(); }, kLongWaitMs)) return {};
        return replies_.value(0);
    }
    QStringList logWithPrefix(const QString& prefix) const {
        QStringList found;
        for (const QString& line : log_) {
            if (line.startsWith(prefix)) found.append(line);
        }
        return found;
    }

private:
    void readOutput() {
        while (process_.canReadLine()) {
            const QString line = QString::fromUtf8(process_.readLine()).chopped(1);
            if (line.startsWith(QLatin1String("log "))) {
                log_.append(line.mid(4));
            } else {
                replies_.append(line);
            }
        }
    }

    QProcess process_;
    QStringList log_;
    QStringList replies_;
};

}  // namespace

class TunnelLabTest : public QObject {
    Q_OBJECT

private:
    LogCapture* log_ = nullptr;
    KillSwitch killSwitch_;
    QString config_;
    std::unique_ptr<UserSession> user_;

    // The probes got through the tunnel, and nothing of them went in clear.
    static void verifyThroughTheTunnel() {
        const Counters probes = probeDelta();
        QVERIFY2(probes.inClear() == 0 && probes.tunnel > 0, probes.text());
    }

    // Neither this namespace's probes nor the lan's forwarded ones reached the wire.
    static void verifyNothingLeaves() {
        const Counters probes = probeDelta();
        QVERIFY2(probes.inClear() == 0 && probes.tunnel == 0, probes.text());
        const Counters forwarded = forwardedProbeDelta();
        QVERIFY2(forwarded.inClear() == 0 && forwarded.tunnel == 0, forwarded.text());
        QVERIFY2(ping(kAllowedAddress), "the allow-listed server must stay reachable");
        QVERIFY2(ping(QStringLiteral("127.0.0.1")), "loopback must stay open");
    }

    static void verifyOpen() {
        const Counters probes = probeDelta();
        QVERIFY2(probes.allInClear(), probes.text());
        const Counters forwarded = forwardedProbeDelta();
        QVERIFY2(forwarded.icmp > 0 && forwarded.icmp6 > 0, forwarded.text());
    }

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
        user_.reset();
        if (log_) {
            try {
                awaitTask(VpnService::disconnect());
            } catch (const std::exception& error) {
                qWarning("Disconnect at the end failed: %s", error.what());
            }
        }
        delete log_;
    }

    void connectRoutesTheProbesThroughTheTunnel() {
        verifyOpen();
        auto stream = VpnService::statusStream();
        QSignalSpy statuses(stream.get(), &StatusStream::status);

        awaitTask(VpnService::connect(config_));
        QTRY_VERIFY_WITH_TIMEOUT(
            statuses.contains(QVariantList{QStringLiteral("VpnStage.connected")}), kLongWaitMs);
        QCOMPARE(awaitTask(VpnService::getStatus()), QStringLiteral("VpnStage.connected"));
        QVERIFY2(ping(kServerTunnelAddress), "no answer from the server's tunnel address");
        verifyThroughTheTunnel();
        QVERIFY2(namespaceResolvConf().contains(kTunnelDns), qPrintable(namespaceResolvConf()));
        QVERIFY(log_->withPrefix("VPN dropped").isEmpty());
    }

    void droppedTunnelEngagesTheKillSwitch() {
        QVERIFY(VpnService::_monitoring());
        // From outside the client: the tunnel interface goes away.
        QCOMPARE(run(QStringLiteral("ip"), {"link", "delete", "norvane"}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(log_->withPrefix("Kill switch enabled").size(), 1, kLongWaitMs);
        QCOMPARE(log_->withPrefix("VPN dropped unexpectedly - enabling kill switch").size(), 1);
        QVERIFY(!VpnService::_monitoring());
        verifyNothingLeaves();
    }

    void disconnectClearsTheRules() {
        awaitTask(VpnService::disconnect());
        QVERIFY(!killSwitchTableExists());
        QCOMPARE(log_->withPrefix("Delete NorvaneKillSwitch: exit=0 ").size(), 1);
        QCOMPARE(log_->withPrefix("Kill switch cleared").size(), 1);
        QCOMPARE(awaitTask(VpnService::getStatus()), QStringLiteral("VpnStage.disconnected"));
        QVERIFY(!namespaceResolvConf().contains(kTunnelDns));
        verifyOpen();
    }

    void rulesOfAnEarlierProcessAreCleared() {
        QCOMPARE(run(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kEngageOption)}),
                 0);
        QVERIFY(killSwitchTableExists());
        const Counters blocked = probeDelta();
        QVERIFY2(blocked.inClear() == 0, blocked.text());

        awaitTask(VpnService::unblockTraffic());
        QVERIFY(!killSwitchTableExists());
        QVERIFY2(probeDelta().allInClear(), "the probes must pass once the rules are gone");
    }

    void connectAgainAfterADisconnect() {
        awaitTask(VpnService::connect(config_));
        QTRY_COMPARE_WITH_TIMEOUT(awaitTask(VpnService::getStatus()),
                                  QStringLiteral("VpnStage.connected"), kLongWaitMs);
        QVERIFY(ping(kServerTunnelAddress));
        awaitTask(VpnService::disconnect());
        QVERIFY(!QNetworkInterface::interfaceFromName(QStringLiteral("norvane")).isValid());
        QVERIFY(ping(kProbeAddress));
    }

    void silentServerFailsTheStartAndLeavesNothing() {
        // Nobody listens at this address on the lab's link.
        QString config = config_;
        config.replace(QRegularExpression(QStringLiteral("Endpoint = [^\\n]*")),
                       QStringLiteral("Endpoint = 192.0.2.30:51820"));
        QTemporaryDir state;
        WgQuickTunnel tunnel(WgQuickTunnel::systemTools(), QStringLiteral("norvane"), state.path(),
                             {milliseconds(1500), milliseconds(20)});
        const QByteArray text = config.toUtf8();
        auto parsed = wireguard::parseTunnelConfig(std::string_view(text.constData(), text.size()));
        QVERIFY(std::holds_alternative<wireguard::TunnelConfig>(parsed));
        QCOMPARE(failureOf([&] { return tunnel.up(std::get<wireguard::TunnelConfig>(parsed)); }),
                 QStringLiteral("Exception: No answer from the server at 192.0.2.30:51820 within "
                                "1500 milliseconds"));
        QVERIFY(!QNetworkInterface::interfaceFromName(QStringLiteral("norvane")).isValid());
        QVERIFY(!killSwitchTableExists());
        QVERIFY(!namespaceResolvConf().contains(kTunnelDns));
        QVERIFY(ping(kProbeAddress));
    }

    // From here on the client is the unprivileged user, through the helper.
    void userConnectsThroughTheHelper() {
        user_ = std::make_unique<UserSession>();
        QVERIFY(user_->start(qEnvironmentVariable(kUserVariable)));
        QCOMPARE(user_->request(QStringLiteral("connect ") +
                                QString::fromLatin1(config_.toUtf8().toBase64())),
                 QStringLiteral("ok"));
        QTRY_COMPARE_WITH_TIMEOUT(user_->request(QStringLiteral("status")),
                                  QStringLiteral("ok VpnStage.connected"), kLongWaitMs);
        QVERIFY2(ping(kServerTunnelAddress), "no answer from the server's tunnel address");
        verifyThroughTheTunnel();
        QVERIFY2(namespaceResolvConf().contains(kTunnelDns), qPrintable(namespaceResolvConf()));
    }

    void userDropEngagesTheKillSwitch() {
        QVERIFY(user_);
        QCOMPARE(run(QStringLiteral("ip"), {"link", "delete", "norvane"}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(user_->logWithPrefix("Kill switch enabled").size(), 1,
                                  kLongWaitMs);
        QCOMPARE(user_->logWithPrefix("VPN dropped unexpectedly - enabling kill switch").size(), 1);
        QVERIFY(killSwitchTableExists());
        verifyNothingLeaves();
    }

    void userDisconnectClearsTheRules() {
        QVERIFY(user_);
        QCOMPARE(user_->request(QStringLiteral("disconnect")), QStringLiteral("ok"));
        QCOMPARE(user_->logWithPrefix("Kill switch cleared").size(), 1);
        QVERIFY(!killSwitchTableExists());
        QCOMPARE(user_->request(QStringLiteral("status")),
                 QStringLiteral("ok VpnStage.disconnected"));
        verifyOpen();
    }

    void otherUsersAreRefusedByTheHelper() {
        // The helper allows the lab's user alone; polkit, which could allow others, is absent.
        QByteArray output;
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(labScript(), {"client", "nobody", "dbus-send", "--system", "--print-reply",
                                    "--dest=net.norvane.Helper1", "/net/norvane/Helper1",
                                    "net.norvane.Helper1.AddBlockRule"});
        QVERIFY(process.waitForFinished(kLongWaitMs));
        output = process.readAll();
        QVERIFY2(process.exitCode() != 0, output.constData());
        QVERIFY2(output.contains("net.norvane.Helper1.Error.NotAuthorized"), output.constData());
        QVERIFY(!killSwitchTableExists());
    }
};

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], kEngageOption) == 0) {
        // The "earlier process": engages the kill switch and leaves its rules behind.
        installNativePlatform();
        QStringList allowList;
        for (const char* address : settings::kKillSwitchAllow) allowList.append(address);
        NftRuleTool rules(systemTool(QStringLiteral("nft")));
        awaitTask(rules.addKillSwitchRules(allowList));
        return 0;
    }
    if (argc == 2 && qstrcmp(argv[1], kUserClientOption) == 0) return runUserClient();
    if (!qEnvironmentVariableIsSet(kInsideVariable) && labUnavailable().isEmpty()) {
        return runInsideLab(argc, argv);
    }
    TunnelLabTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tunnel_lab.moc"
