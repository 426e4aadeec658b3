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
//
// The kill switch's keeper (the helper's guard and watch) is driven here directly, as root, on
// a tunnel brought up with wg-quick, under a steady load of probes (500 UDP datagrams a second,
// a TCP connect loop over both families, DNS queries to the lab's and the tunnel's servers):
// whatever the server forwards from the client's link after a drop is a leak.
#include "build_settings.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/timings.h"
#include "helper/guard_script.h"
#include "helper/link_monitor.h"
#include "helper/nft_kill_switch_keeper.h"
#include "helper/nft_rule_tool.h"
#include "helper/system_tool.h"
#include "helper/wg_quick_tunnel.h"
#include "platform/platform.h"
#include "platform/process_command_runner.h"
#include "services/kill_switch.h"
#include "services/vpn_service.h"
#include "support/await_task.h"
#include "support/client_part.h"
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
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace norvane;
using namespace norvane::test;

namespace {
constexpr char kInsideVariable[] = "NORVANE_LAB_INSIDE";
constexpr char kUserVariable[] = "NORVANE_LAB_USER";
constexpr char kEngageOption[] = "--engage-kill-switch";
constexpr char kUserClientOption[] = "--user-client";
// A keeper in a process of its own, which the test kills: "--keeper up" guards and watches the
// lab's tunnel, "--keeper adopt" takes it back as a restarted helper does. Says "ready" once it
// has, and "engaged" once its rules are in force.
constexpr char kKeeperOption[] = "--keeper";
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
        // The client's tunnel is the lab's helper's, as root too.
        environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"),
                           QStringLiteral("unix:path=") + labDirectory() +
                               QStringLiteral("/bus/system_bus_socket"));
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

qint64 leaks() {
    QByteArray output;
    if (run(labScript(), {QStringLiteral("leaks")}, &output) != 0) return -1;
    return output.trimmed().toLongLong();
}

bool tableExists(const char* table) {
    return run(QStringLiteral("nft"), {"list", "table", "inet", QString::fromLatin1(table)}) == 0;
}

QStringList keeperAllowList() {
    QStringList addresses;
    for (const char* address : settings::kKillSwitchAllow) addresses.append(QLatin1String(address));
    return addresses;
}

// The lab's tunnel as the helper would describe it to its keeper.
GuardedTunnel labTunnel(bool full) {
    GuardedTunnel tunnel;
    tunnel.interfaceName = QStringLiteral("norvane");
    tunnel.interfaceIndex = QNetworkInterface::interfaceIndexFromName(tunnel.interfaceName);
    tunnel.fullTunnel = full;
    tunnel.endpoints = {QHostAddress(kAllowedAddress)};
    tunnel.endpointPorts = {51820};
    return tunnel;
}

std::unique_ptr<NftKillSwitchKeeper> makeKeeper(CommandRunner& runner,
                                                NftKillSwitchKeeper::Timings timings = {}) {
    return std::make_unique<NftKillSwitchKeeper>(
        runner,
        NftKillSwitchKeeper::Tools{systemTool(QStringLiteral("nft")),
                                   systemTool(QStringLiteral("wg"))},
        keeperAllowList(), timings);
}

// Steady traffic that would leave in clear if it could: 500 UDP datagrams a second to the probe
// addresses (both families in turn), 100 TCP connection attempts a second (both families) and
// 20 DNS queries a second to the lab's own server and to the tunnel's. Plain sockets, so that a
// refused send changes nothing for the next.
class Prober : public QObject {
public:
    Prober() {
        udp4_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        udp6_ = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start(10);
    }
    ~Prober() override {
        for (int socket : {udp4_, udp6_}) ::close(socket);
        for (int socket : connecting_) ::close(socket);
    }
    qint64 sent() const { return sent_; }
    // Waits until `count` more datagrams have gone out (a wait on the probes, not on time).
    bool sendMore(qint64 count) {
        const qint64 target = sent_ + count;
        return QTest::qWaitFor([&] { return sent_ >= target; }, kLongWaitMs);
    }

private:
    static sockaddr_in address4(const QString& text, quint16 port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        ::inet_pton(AF_INET, text.toLatin1().constData(), &address.sin_addr);
        return address;
    }
    static sockaddr_in6 address6(const QString& text, quint16 port) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        ::inet_pton(AF_INET6, text.toLatin1().constData(), &address.sin6_addr);
        return address;
    }
    void connectTo(int family, const sockaddr* address, socklen_t size) {
        const int socket = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK, 0);
        if (socket < 0) return;
        ::connect(socket, address, size);
        connecting_.append(socket);
    }
    void tick() {
        static const sockaddr_in probe4 = address4(kProbeAddress, 9);
        static const sockaddr_in6 probe6 = address6(kProbeAddress6, 9);
        static const sockaddr_in labDns = address4(QStringLiteral("192.0.2.130"), 53);
        static const sockaddr_in tunnelDns = address4(kServerTunnelAddress, 53);
        // A query for "probe." of type A.
        static const QByteArray query = QByteArray::fromHex(
            "123401000001000000000000"
            "0570726f626500"
            "00010001");
        for (int i = 0; i < 5; ++i, ++sent_) {
            if (sent_ % 2 == 0) {
                ::sendto(udp4_, "probe", 5, 0, reinterpret_cast<const sockaddr*>(&probe4),
                         sizeof probe4);
            } else {
                ::sendto(udp6_, "probe", 5, 0, reinterpret_cast<const sockaddr*>(&probe6),
                         sizeof probe6);
            }
        }
        // Attempts older than a few ticks are given up; their SYNs are out or refused.
        while (connecting_.size() > 8) ::close(connecting_.takeFirst());
        connectTo(AF_INET, reinterpret_cast<const sockaddr*>(&probe4), sizeof probe4);
        connectTo(AF_INET6, reinterpret_cast<const sockaddr*>(&probe6), sizeof probe6);
        if (++ticks_ % 5 == 0) {
            for (const sockaddr_in* server : {&labDns, &tunnelDns}) {
                ::sendto(udp4_, query.constData(), query.size(), 0,
                         reinterpret_cast<const sockaddr*>(server), sizeof *server);
            }
        }
    }

    int udp4_ = -1;
    int udp6_ = -1;
    QList<int> connecting_;
    QTimer timer_;
    qint64 sent_ = 0;
    qint64 ticks_ = 0;
};

// The keeper process (kKeeperOption): guards or adopts the lab's full tunnel and runs until it
// is killed.
int runKeeperProcess(const QString& mode) {
    ProcessCommandRunner runner;
    std::unique_ptr<NftKillSwitchKeeper> keeper = makeKeeper(runner);
    LinkMonitor links;
    QObject::connect(&links, &LinkMonitor::linksChanged, keeper.get(),
                     &NftKillSwitchKeeper::linksChanged);
    const auto say = [](const char* line) {
        QFile out;
        out.open(stdout, QIODevice::WriteOnly);
        out.write(QByteArray(line) + '\n');
        out.flush();
    };
    QObject::connect(keeper.get(), &KillSwitchKeeper::engagedChanged, [&](bool engaged) {
        if (engaged) say("engaged");
    });
    try {
        if (mode == QLatin1String("up")) {
            awaitTask(keeper->tunnelUp(labTunnel(true)));
        } else {
            awaitTask(keeper->adopt(labTunnel(true)));
        }
    } catch (const std::exception& error) {
        qWarning("The keeper failed: %s", error.what());
        return 1;
    }
    say("ready");
    return QCoreApplication::exec();
}

// One value of `lab.sh env`.
QString labValue(const QString& name) {
    QByteArray output;
    run(labScript(), {QStringLiteral("env")}, &output);
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith(name.toLatin1() + '='))
            return QString::fromUtf8(line.mid(name.size() + 1));
    }
    return {};
}

QString namespaceResolvConf() {
    QFile file(QStringLiteral("/etc/resolv.conf"));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The part of the test that runs as the unprivileged user: serves the root part's requests, one
// a line on standard input, through the VPN service (which reaches the helper on the lab's
// system bus). Each gets one answer line, "ok [value]" or "error {text}"; meanwhile every log
// line goes out as "log {line}".
int runUserClient() {
    if (geteuid() == 0) {
        qWarning("The user client must not run as root");
        return 1;
    }
    Timings timings = shortTimings();
    timings.monitorInterval = milliseconds(250);
    setTimings(timings);
    // The user's client as the composition root makes it: the tunnel is the helper's.
    Platform platform = makeNativePlatform();
    KillSwitch killSwitch(*platform.tunnel, platform.ruleTool.get());
    VpnService vpn(*platform.tunnel, killSwitch);
    test::ClientPart client(vpn);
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
    Platform platform_;
    std::unique_ptr<KillSwitch> killSwitch_;
    std::unique_ptr<VpnService> vpn_;
    QString config_;
    std::unique_ptr<UserSession> user_;
    ProcessCommandRunner runner_;
    QTemporaryDir wgState_;
    std::unique_ptr<WgQuickTunnel> wg_;
    std::unique_ptr<NftKillSwitchKeeper> keeper_;
    std::unique_ptr<LinkMonitor> links_;

    // The lab's tunnel up with wg-quick, as the helper brings it up.
    std::unique_ptr<WgQuickTunnel> bringUp(const QString& config) {
        auto tunnel = std::make_unique<WgQuickTunnel>(runner_, WgQuickTunnel::systemTools(),
                                                      QStringLiteral("norvane"), wgState_.path(),
                                                      WgQuickTunnel::Timings());
        const QByteArray text = config.toUtf8();
        auto parsed = wireguard::parseTunnelConfig(std::string_view(text.constData(), text.size()));
        if (!std::holds_alternative<wireguard::TunnelConfig>(parsed)) qFatal("unreadable config");
        awaitTask(tunnel->up(std::get<wireguard::TunnelConfig>(parsed)));
        return tunnel;
    }

    // The lab's tunnel up with wg-quick, and a keeper (with `timings`) guarding and watching it.
    void keepTunnel(const QString& config, bool full, NftKillSwitchKeeper::Timings timings = {}) {
        wg_ = bringUp(config);
        keeper_ = makeKeeper(runner_, timings);
        links_ = std::make_unique<LinkMonitor>();
        QObject::connect(links_.get(), &LinkMonitor::linksChanged, keeper_.get(),
                         &NftKillSwitchKeeper::linksChanged);
        awaitTask(keeper_->tunnelUp(labTunnel(full)));
    }

    // What a disconnect does: the keeper lets go (block rule first), then the tunnel goes.
    void releaseTunnel() {
        QVERIFY(keeper_);
        const QList<RuleOutcome> outcomes = awaitTask(keeper_->release());
        QCOMPARE(outcomes.size(), 4);
        QCOMPARE(outcomes.first().rule, QString::fromLatin1(kBlockRuleName));
        awaitTask(wg_->down());
        keeper_.reset();
        wg_.reset();
        links_.reset();
        QVERIFY(!tableExists(guard::kGuardTable));
        QVERIFY(!tableExists(guard::kRuleTable));
        QVERIFY(!QNetworkInterface::interfaceFromName(QStringLiteral("norvane")).isValid());
    }

    // Waits until the keeper process says `line`.
    static bool saysLine(QProcess& process, const QByteArray& line) {
        QByteArray said;
        return QTest::qWaitFor(
            [&] {
                said += process.readAllStandardOutput();
                return said.split('\n').contains(line);
            },
            kLongWaitMs);
    }

    // Drops the tunnel under load and answers how many packets left in clear from just before
    // the drop until a second of probes after `engaged` (the keeper's rules in force).
    static qint64 leakAtDrop(Prober& prober, const std::function<bool()>& engaged) {
        const qint64 before = leaks();
        if (run(QStringLiteral("ip"), {"link", "delete", "norvane"}) != 0) return -1;
        if (!QTest::qWaitFor(engaged, kLongWaitMs) || !prober.sendMore(500)) return -1;
        return leaks() - before;
    }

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

    // The user's client connected through the helper, as a fresh session.
    void userConnects() {
        user_ = std::make_unique<UserSession>();
        QVERIFY(user_->start(qEnvironmentVariable(kUserVariable)));
        const QString connected = user_->request(QStringLiteral("connect ") +
                                                 QString::fromLatin1(config_.toUtf8().toBase64()));
        QVERIFY2(connected.startsWith(QStringLiteral("ok ")), qPrintable(connected));
        QTRY_COMPARE_WITH_TIMEOUT(user_->request(QStringLiteral("status")),
                                  QStringLiteral("ok VpnStage.connected"), kLongWaitMs);
        QVERIFY(tableExists(guard::kGuardTable));
    }

    // The user's disconnect (from a client that may be a new one) clears the guard and the rules.
    void userDisconnectsAndAllIsOpen() {
        QVERIFY(user_);
        QTRY_COMPARE_WITH_TIMEOUT(user_->request(QStringLiteral("disconnect")),
                                  QStringLiteral("ok"), kLongWaitMs);
        QVERIFY(!tableExists(guard::kGuardTable));
        QVERIFY(!tableExists(guard::kRuleTable));
        verifyOpen();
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
        Timings timings = shortTimings();
        timings.monitorInterval = milliseconds(250);
        setTimings(timings);
        platform_ = makeNativePlatform();
        killSwitch_ = std::make_unique<KillSwitch>(*platform_.tunnel, platform_.ruleTool.get());
        vpn_ = std::make_unique<VpnService>(*platform_.tunnel, *killSwitch_);
        log_ = new LogCapture;
    }

    // A keeper case that failed half-way lets go of what it left, so the next starts clean.
    void cleanup() {
        if (!QTest::currentTestFailed()) return;
        if (keeper_) awaitTask(keeper_->release());
        if (wg_) awaitTask(wg_->down());
        keeper_.reset();
        wg_.reset();
        links_.reset();
    }

    void cleanupTestCase() {
        user_.reset();
        if (log_) {
            try {
                awaitTask(vpn_->disconnect());
            } catch (const std::exception& error) {
                qWarning("Disconnect at the end failed: %s", error.what());
            }
        }
        delete log_;
    }

    void connectRoutesTheProbesThroughTheTunnel() {
        verifyOpen();
        auto stream = vpn_->statusStream();
        QSignalSpy statuses(stream.get(), &StatusStream::status);

        awaitTask(vpn_->connect(config_));
        QTRY_VERIFY_WITH_TIMEOUT(
            statuses.contains(QVariantList{QStringLiteral("VpnStage.connected")}), kLongWaitMs);
        QCOMPARE(awaitTask(vpn_->getStatus()), QStringLiteral("VpnStage.connected"));
        QVERIFY2(ping(kServerTunnelAddress), "no answer from the server's tunnel address");
        verifyThroughTheTunnel();
        QVERIFY2(namespaceResolvConf().contains(kTunnelDns), qPrintable(namespaceResolvConf()));
        QVERIFY(log_->withPrefix("VPN dropped").isEmpty());
    }

    void droppedTunnelEngagesTheKillSwitch() {
        QVERIFY(vpn_->_monitoring());
        // From outside the client: the tunnel interface goes away.
        QCOMPARE(run(QStringLiteral("ip"), {"link", "delete", "norvane"}), 0);
        QTRY_COMPARE_WITH_TIMEOUT(log_->withPrefix("Kill switch enabled").size(), 1, kLongWaitMs);
        QCOMPARE(log_->withPrefix("VPN dropped unexpectedly - enabling kill switch").size(), 1);
        QVERIFY(!vpn_->_monitoring());
        verifyNothingLeaves();
    }

    void disconnectClearsTheRules() {
        awaitTask(vpn_->disconnect());
        QVERIFY(!killSwitchTableExists());
        QCOMPARE(log_->withPrefix("Delete NorvaneKillSwitch: exit=0 ").size(), 1);
        QCOMPARE(log_->withPrefix("Kill switch cleared").size(), 1);
        QCOMPARE(awaitTask(vpn_->getStatus()), QStringLiteral("VpnStage.disconnected"));
        QVERIFY(!namespaceResolvConf().contains(kTunnelDns));
        verifyOpen();
    }

    void rulesOfAnEarlierProcessAreCleared() {
        QCOMPARE(run(QCoreApplication::applicationFilePath(), {QString::fromLatin1(kEngageOption)}),
                 0);
        QVERIFY(killSwitchTableExists());
        const Counters blocked = probeDelta();
        QVERIFY2(blocked.inClear() == 0, blocked.text());

        awaitTask(vpn_->unblockTraffic());
        QVERIFY(!killSwitchTableExists());
        QVERIFY2(probeDelta().allInClear(), "the probes must pass once the rules are gone");
    }

    void connectAgainAfterADisconnect() {
        awaitTask(vpn_->connect(config_));
        QTRY_COMPARE_WITH_TIMEOUT(awaitTask(vpn_->getStatus()),
                                  QStringLiteral("VpnStage.connected"), kLongWaitMs);
        QVERIFY(ping(kServerTunnelAddress));
        awaitTask(vpn_->disconnect());
        QVERIFY(!QNetworkInterface::interfaceFromName(QStringLiteral("norvane")).isValid());
        QVERIFY(ping(kProbeAddress));
    }

    void silentServerFailsTheStartAndLeavesNothing() {
        // Nobody listens at this address on the lab's link.
        QString config = config_;
        config.replace(QRegularExpression(QStringLiteral("Endpoint = [^\\n]*")),
                       QStringLiteral("Endpoint = 192.0.2.30:51820"));
        QTemporaryDir state;
        WgQuickTunnel tunnel(runner_, WgQuickTunnel::systemTools(), QStringLiteral("norvane"),
                             state.path(), {milliseconds(1500), milliseconds(20)});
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

    // (a) A full tunnel's drop under load: the guard was there before it, so nothing leaves.
    void keeperGuardLeaksNothingAtADrop() {
        keepTunnel(config_, true);
        QVERIFY(tableExists(guard::kGuardTable));
        Prober prober;
        const qint64 quiet = leaks();
        QVERIFY(prober.sendMore(500));
        QCOMPARE(leaks() - quiet, 0);
        verifyThroughTheTunnel();

        QSignalSpy dropped(keeper_.get(), &KillSwitchKeeper::dropped);
        const qint64 leaked = leakAtDrop(prober, [this] { return keeper_->engaged(); });
        qInfo("Leak at a guarded drop: %lld packets", leaked);
        QCOMPARE(leaked, 0);
        QCOMPARE(dropped.size(), 1);
        QVERIFY(tableExists(guard::kRuleTable));
        verifyNothingLeaves();
    }

    // (e) Letting go clears the guard and the rules; traffic flows in clear again.
    void keeperReleaseOpensEverything() {
        releaseTunnel();
        verifyOpen();
    }

    // (d) A server gone silent: with no handshake for longer than the (shortened) reject-after
    // time the keeper engages while the interface is still up.
    void keeperEngagesWhenTheServerFallsSilent() {
        keepTunnel(config_, true, {milliseconds(200), milliseconds(1500), milliseconds(500)});
        QCOMPARE(run(labScript(), {"silence", "on"}), 0);
        const auto speak = qScopeGuard([] { run(labScript(), {"silence", "off"}); });
        Prober prober;
        const qint64 before = leaks();
        QSignalSpy dropped(keeper_.get(), &KillSwitchKeeper::dropped);
        QTRY_VERIFY_WITH_TIMEOUT(keeper_->engaged(), kLongWaitMs);
        QCOMPARE(dropped.size(), 1);
        QVERIFY(QNetworkInterface::interfaceFromName(QStringLiteral("norvane")).isValid());
        QVERIFY(prober.sendMore(500));
        QCOMPARE(leaks() - before, 0);
        QVERIFY(tableExists(guard::kRuleTable));
        releaseTunnel();
    }

    // (c) The keeper's process killed, then the drop: the guard lives in the kernel, so nothing
    // leaks; a restarted keeper takes the tunnel back and engages for the drop it missed.
    void keeperProcessKilledThenDropLeaksNothing() {
        wg_ = bringUp(config_);
        // Not watching: it lets go of what the keeper processes leave in the kernel.
        keeper_ = makeKeeper(runner_);
        QProcess first;
        first.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        first.start(QCoreApplication::applicationFilePath(), {kKeeperOption, "up"});
        QVERIFY(saysLine(first, "ready"));
        ::kill(static_cast<pid_t>(first.processId()), SIGKILL);
        QVERIFY(first.waitForFinished(kLongWaitMs));

        Prober prober;
        QVERIFY(prober.sendMore(250));
        const qint64 leaked = leakAtDrop(prober, [] { return true; });
        qInfo("Leak at a drop with the keeper's process killed: %lld packets", leaked);
        QCOMPARE(leaked, 0);
        QVERIFY(!tableExists(guard::kRuleTable));

        QProcess second;
        second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        second.start(QCoreApplication::applicationFilePath(), {kKeeperOption, "adopt"});
        QVERIFY(saysLine(second, "engaged"));
        QVERIFY(tableExists(guard::kRuleTable));
        QVERIFY(tableExists(guard::kGuardTable));
        second.kill();
        second.waitForFinished();
        releaseTunnel();
        verifyOpen();
    }

    // (f) A split tunnel has no guard: traffic outside it flows in clear until a drop, and the
    // rules go in after the drop is seen.
    void keeperSplitTunnelStaysReactive() {
        QString config = config_;
        config.replace(QRegularExpression(QStringLiteral("AllowedIPs = [^\\n]*")),
                       QStringLiteral("AllowedIPs = 198.51.100.0/26, 2001:db8:2::/64"));
        keepTunnel(config, false);
        QVERIFY(!tableExists(guard::kGuardTable));
        verifyOpen();
        QCOMPARE(run(QStringLiteral("ip"), {"link", "delete", "norvane"}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(keeper_->engaged(), kLongWaitMs);
        verifyNothingLeaves();
        releaseTunnel();
        verifyOpen();
    }

    // From here on the client is the unprivileged user, through the helper.
    void userConnectsThroughTheHelper() {
        user_ = std::make_unique<UserSession>();
        QVERIFY(user_->start(qEnvironmentVariable(kUserVariable)));
        const QString connected = user_->request(QStringLiteral("connect ") +
                                                 QString::fromLatin1(config_.toUtf8().toBase64()));
        QVERIFY2(connected.startsWith(QStringLiteral("ok ")), qPrintable(connected));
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

    // (b) The client killed while connected, then the drop: the helper's guard and watch hold
    // without it, and the next client's disconnect clears them.
    void killedClientThenDropLeaksNothing() {
        userConnects();
        if (QTest::currentTestFailed()) return;
        const int pid = user_->request(QStringLiteral("pid")).section(' ', 1).toInt();
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid, SIGKILL), 0);
        user_.reset();

        Prober prober;
        QVERIFY(prober.sendMore(250));
        const qint64 leaked = leakAtDrop(prober, [] { return tableExists(guard::kRuleTable); });
        qInfo("Leak at a drop with the client killed: %lld packets", leaked);
        QCOMPARE(leaked, 0);
        verifyNothingLeaves();

        user_ = std::make_unique<UserSession>();
        QVERIFY(user_->start(qEnvironmentVariable(kUserVariable)));
        userDisconnectsAndAllIsOpen();
    }

    // (c) The helper killed while connected, then the drop: the guard lives in the kernel; the
    // restarted helper takes the tunnel back, engages for the drop it missed, and the client's
    // disconnect reaches it.
    void killedHelperThenDropLeaksNothing() {
        userConnects();
        if (QTest::currentTestFailed()) return;
        const int helper = labValue(QStringLiteral("HELPER_PID")).toInt();
        QVERIFY(helper > 0);
        QCOMPARE(::kill(helper, SIGKILL), 0);
        QTRY_VERIFY_WITH_TIMEOUT(::kill(helper, 0) != 0, kLongWaitMs);

        Prober prober;
        QVERIFY(prober.sendMore(250));
        const qint64 leaked = leakAtDrop(prober, [] { return true; });
        qInfo("Leak at a drop with the helper killed: %lld packets", leaked);
        QCOMPARE(leaked, 0);
        QVERIFY(!tableExists(guard::kRuleTable));

        QCOMPARE(run(labScript(), {"restart-helper"}), 0);
        QTRY_VERIFY_WITH_TIMEOUT(tableExists(guard::kRuleTable), kLongWaitMs);
        verifyNothingLeaves();
        const qint64 before = leaks();
        QVERIFY(prober.sendMore(250));
        QCOMPARE(leaks() - before, 0);
        userDisconnectsAndAllIsOpen();
    }

    // (d) The server gone silent: with no handshake for longer than the helper's reject-after
    // time (shortened for this case alone), the user's stage leaves connected while the tunnel's
    // interface is still there, and the helper's kill switch engages with the client's lines.
    void userSilentServerEngagesTheKillSwitch() {
        QCOMPARE(run(labScript(), {"restart-helper", "--stop", "--reject-after", "5"}), 0);
        const auto restoreHelper = qScopeGuard([this] {
            if (QTest::currentTestFailed() && user_) user_->request(QStringLiteral("disconnect"));
            if (run(labScript(), {"restart-helper", "--stop", "--reject-after", "default"}) != 0) {
                qWarning("The helper could not be started again with its own reject-after time");
            }
        });
        userConnects();
        if (QTest::currentTestFailed()) return;
        QCOMPARE(run(labScript(), {"silence", "on"}), 0);
        const auto speak = qScopeGuard([] { run(labScript(), {"silence", "off"}); });
        // The guard holds from the connect: nothing leaves in clear while the server is silent,
        // before the drop is seen or after.
        Prober prober;
        const qint64 before = leaks();

        QTRY_VERIFY_WITH_TIMEOUT(
            user_->request(QStringLiteral("status")) != QStringLiteral("ok VpnStage.connected"),
            kLongWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(user_->logWithPrefix("Kill switch enabled").size(), 1,
                                  kLongWaitMs);
        QCOMPARE(user_->logWithPrefix("VPN dropped unexpectedly - enabling kill switch").size(), 1);
        const QString status = user_->request(QStringLiteral("status"));
        QVERIFY2(status.startsWith(QLatin1String("ok ")) &&
                     status != QStringLiteral("ok VpnStage.connected"),
                 qPrintable(status));
        QVERIFY2(QNetworkInterface::interfaceFromName(QStringLiteral("norvane")).isValid(),
                 "a silent server leaves the tunnel's interface up");
        QVERIFY(killSwitchTableExists());
        QVERIFY(prober.sendMore(500));
        QCOMPARE(leaks() - before, 0);
        verifyNothingLeaves();
        userDisconnectsAndAllIsOpen();
    }

    void otherUsersAreRefusedByTheHelper() {
        // The helper allows the lab's user alone; polkit, which could allow others, is absent.
        QByteArray output;
        QProcess process;
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(labScript(), {"client", "nobody", "dbus-send", "--system", "--print-reply",
                                    "--dest=net.norvane.Helper1", "/net/norvane/Helper1",
                                    "net.norvane.Helper1.Disconnect"});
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
        QStringList allowList;
        for (const char* address : settings::kKillSwitchAllow) allowList.append(address);
        ProcessCommandRunner runner;
        NftRuleTool rules(runner, systemTool(QStringLiteral("nft")));
        awaitTask(rules.addKillSwitchRules(allowList));
        return 0;
    }
    if (argc == 2 && qstrcmp(argv[1], kUserClientOption) == 0) return runUserClient();
    if (argc == 3 && qstrcmp(argv[1], kKeeperOption) == 0) {
        return runKeeperProcess(QString::fromLatin1(argv[2]));
    }
    if (!qEnvironmentVariableIsSet(kInsideVariable) && labUnavailable().isEmpty()) {
        return runInsideLab(argc, argv);
    }
    TunnelLabTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tunnel_lab.moc"
