// The tunnel figures of the client through the privileged helper, inside the lab's client
// namespace only. scripts/bench --lab builds the lab with tools/lab/lab.sh, the helper on the
// lab's own system bus allowing one unprivileged user (its --allow-uid: no polkit in a lab), and
// runs this program there as root through `lab.sh exec`, DBUS_SYSTEM_BUS_ADDRESS naming that bus.
//
//   connect    the client's connect (VpnService::connect through the helper, whose Connect
//              returns once the server has answered: the first handshake), timed inside a client
//              process run as the lab's user (`lab.sh client USER`) and inside one run as root;
//              against `wg-quick up` of the same configuration until its first handshake. --runs
//              times each, taking turns.
//   processes  with --count-trace FILE: one more connect as the user, strace following the helper
//              (attached before, detached after), its trace written to FILE for
//              bench/count_processes.awk.
//   leak       a full tunnel dropped (`ip link delete`) under steady probes from this namespace:
//              500 UDP datagrams a second to the probe addresses (IPv4 and IPv6 in turn), 100 TCP
//              connects a second in each family, 20 DNS queries a second (the lab's server and
//              the tunnel's in turn). What left in clear is counted where it arrives, in the
//              lab's net namespace (a packet socket there, with the kernel's receive times), and
//              by the server's forward counter (`lab.sh leaks`). Three cases:
//                a  the tunnel dropped, the client alive;
//                b  the client's process SIGKILLed, then the drop;
//                c  the helper SIGKILLed, then the drop, the helper restarted (`lab.sh
//                   restart-helper`) right after it;
//              each with the helper's guard in force, and with it removed right after the connect
//              (`nft delete table inet norvane_guard`: the helper has no switch for it), so that
//              the rules it adds at the drop are all that holds. A run ends one second of probes
//              after the rules are in force.
//
//   bench_lab --config LAB_DIR/client.conf --lab-script tools/lab/lab.sh --user USER
//             [--runs 9] [--leak-runs 5] [--count-trace FILE]
//   bench_lab --client     the client's part: requests on standard input, one a line
#include "bench_common.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/log.h"
#include "helper/dbus/helper_bus.h"
#include "helper/guard_script.h"
#include "platform/linux/helper_tunnel_component.h"
#include "services/kill_switch.h"
#include "services/vpn_service.h"
#include "support/client_part.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QMap>
#include <QNetworkInterface>
#include <QProcess>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>

using namespace norvane;

namespace {

constexpr int kLongWaitMs = 30'000;
// The probes' rates, per second.
constexpr int kUdpPerSecond = 500;    // IPv4 and IPv6 in turn
constexpr int kTcpPerSecond = 100;    // in each family
constexpr int kDnsPerSecond = 20;     // the lab's server and the tunnel's in turn
constexpr int kSteadyMs = 500;        // probes before the drop (or the kill)
constexpr int kAfterRulesMs = 1'000;  // probes after the rules are in force
const QString kTunnelName = QStringLiteral("norvane");
const QString kFloorName = QStringLiteral("nvbench");
const char kProbe4[] = "192.0.2.140";
const char kProbe6[] = "2001:db8:3::40";
const char kLabDns[] = "192.0.2.130";
const char kTunnelDns[] = "198.51.100.1";

QString labScript() { return bench::option(QStringLiteral("lab-script")); }

int run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(kLongWaitMs) || process.exitStatus() != QProcess::NormalExit) {
        return -1;
    }
    if (output) *output = process.readAllStandardOutput();
    return process.exitCode();
}

// Runs a program while the event loop goes on (the probes keep their rate); its exit code, -1
// when it did not end normally within the wait.
int runBeside(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.start(program, arguments);
    if (!bench::waitUntil([&] { return process.state() == QProcess::NotRunning; }, kLongWaitMs) ||
        process.exitStatus() != QProcess::NormalExit) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (output) *output = process.readAllStandardOutput();
    return process.exitCode();
}

QString labValue(const QString& name) {
    QByteArray output;
    run(labScript(), {QStringLiteral("env")}, &output);
    for (const QByteArray& line : output.split('\n')) {
        if (line.startsWith(name.toLatin1() + '=')) {
            return QString::fromUtf8(line.mid(name.size() + 1));
        }
    }
    return {};
}

bool tableExists(const char* table) {
    return runBeside(QStringLiteral("nft"),
                     {QStringLiteral("list"), QStringLiteral("table"),
                      QString::fromLatin1(guard::kFamily), QString::fromLatin1(table)}) == 0;
}

// Packets the lab's server forwarded from the client's link: everything that left in clear.
qint64 serverLeaks() {
    QByteArray output;
    if (runBeside(labScript(), {QStringLiteral("leaks")}, &output) != 0) return -1;
    return output.trimmed().toLongLong();
}

double median(QList<double> values) {
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[(values.size() - 1) / 2];
}

double worst(const QList<double>& values) {
    return values.isEmpty() ? 0 : *std::max_element(values.begin(), values.end());
}

double least(const QList<double>& values) {
    return values.isEmpty() ? 0 : *std::min_element(values.begin(), values.end());
}

// --- The client's part -------------------------------------------------------------------------

int runClientPart() {
    // The client's own tunnel side: the helper keeps the tunnel and its kill switch.
    HelperTunnelComponent tunnel(QDBusConnection::systemBus());
    KillSwitch killSwitch(tunnel, nullptr);
    VpnService vpn(tunnel, killSwitch);
    test::ClientPart part(vpn);
    return QCoreApplication::exec();
}

// The bench's end of a client part: as root (started directly) or as the lab's user (through
// `lab.sh client`), in a home of its own.
class ClientSession {
public:
    explicit ClientSession(const QString& user) {
        home_.setAutoRemove(true);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The keyring session of scripts/bench is root's; the client's part needs none.
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        const QStringList homeVariables{
            QStringLiteral("HOME=") + home_.path(),
            QStringLiteral("XDG_CONFIG_HOME=") + home_.path() + QStringLiteral("/config"),
            QStringLiteral("XDG_DATA_HOME=") + home_.path() + QStringLiteral("/data"),
            QStringLiteral("XDG_CACHE_HOME=") + home_.path() + QStringLiteral("/cache")};
        const QStringList part{QCoreApplication::applicationFilePath(), QStringLiteral("--client")};
        QObject::connect(&process_, &QProcess::readyReadStandardOutput, [this] { readOutput(); });
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.setProcessEnvironment(environment);
        if (user.isEmpty()) {
            process_.start(QStringLiteral("env"), homeVariables + part);
        } else {
            run(QStringLiteral("chown"), {user + QStringLiteral(":"), home_.path()});
            process_.start(labScript(),
                           QStringList{QStringLiteral("client"), user, QStringLiteral("env")} +
                               homeVariables + part);
        }
        started_ = process_.waitForStarted();
    }
    ~ClientSession() {
        process_.closeWriteChannel();
        if (!process_.waitForFinished(kLongWaitMs)) process_.kill();
        process_.waitForFinished();
    }
    bool started() const { return started_; }

    // Sends one request and answers the reply line; empty when none came.
    QString request(const QString& line) {
        replies_.clear();
        process_.write(line.toUtf8() + '\n');
        if (!bench::waitUntil([this] { return !replies_.isEmpty() || !running(); }, kLongWaitMs)) {
            return {};
        }
        return replies_.value(0);
    }
    // The connect's own time in ms, or a negative value (the client's error written out).
    double connectMs(const QString& config) {
        const QString reply =
            request(QStringLiteral("connect ") + QString::fromLatin1(config.toUtf8().toBase64()));
        if (!reply.startsWith(QLatin1String("ok "))) {
            std::fprintf(stderr, "bench: the client's connect: %s\n", qPrintable(reply));
            return -1;
        }
        return reply.mid(3).toDouble();
    }
    bool disconnect() { return request(QStringLiteral("disconnect")) == QLatin1String("ok"); }
    pid_t pid() { return request(QStringLiteral("pid")).section(QLatin1Char(' '), 1).toInt(); }

    // The time (on `clock`) the first log line beginning with `prefix` arrived since
    // clearLog(), or -1.
    qint64 loggedAt(const QString& prefix) const {
        for (const auto& [at, line] : log_) {
            if (line.startsWith(prefix)) return at;
        }
        return -1;
    }
    void clearLog() { log_.clear(); }
    static QElapsedTimer& clock() {
        static QElapsedTimer shared = [] {
            QElapsedTimer started;
            started.start();
            return started;
        }();
        return shared;
    }

private:
    bool running() const { return process_.state() != QProcess::NotRunning; }
    void readOutput() {
        while (process_.canReadLine()) {
            const QString line = QString::fromUtf8(process_.readLine()).chopped(1);
            if (line.startsWith(QLatin1String("log "))) {
                log_.append({clock().nsecsElapsed(), line.mid(4)});
            } else {
                replies_.append(line);
            }
        }
    }

    QTemporaryDir home_{QStringLiteral("/tmp/norvane-bench-client.XXXXXX")};
    QProcess process_;
    bool started_ = false;
    QList<std::pair<qint64, QString>> log_;
    QStringList replies_;
};

// --- The helper, seen as root over the lab's bus ------------------------------------------------

bool helperDisconnect() {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QString::fromLatin1(helper::kService), QString::fromLatin1(helper::kPath),
        QString::fromLatin1(helper::kInterface), QStringLiteral("Disconnect"));
    const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, kLongWaitMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        std::fprintf(stderr, "bench: the helper's Disconnect: %s\n",
                     qPrintable(reply.errorMessage()));
        return false;
    }
    return true;
}

pid_t helperPid() { return labValue(QStringLiteral("HELPER_PID")).toInt(); }

bool helperAlive() {
    const pid_t pid = helperPid();
    return pid > 0 && ::kill(pid, 0) == 0;
}

// --- Connect ------------------------------------------------------------------------------------

double wgQuickMs(const QString& configPath) {
    QElapsedTimer clock;
    clock.start();
    if (run(QStringLiteral("wg-quick"), {"up", configPath}) != 0) {
        bench::fail(QStringLiteral("wg-quick up failed"));
    }
    // A datagram into the tunnel starts the handshake.
    QUdpSocket socket;
    socket.writeDatagram(QByteArray("handshake"), QHostAddress(QString::fromLatin1(kTunnelDns)), 9);
    const bool done = bench::waitUntil(
        [] {
            QByteArray output;
            if (run(QStringLiteral("wg"), {"show", kFloorName, "latest-handshakes"}, &output) !=
                0) {
                return false;
            }
            const QList<QByteArray> fields = output.simplified().split(' ');
            return fields.size() >= 2 && fields[1].toLongLong() > 0;
        },
        kLongWaitMs);
    if (!done) bench::fail(QStringLiteral("wg-quick saw no handshake"));
    const double elapsed = clock.nsecsElapsed() / 1e6;
    run(QStringLiteral("wg-quick"), {"down", configPath});
    return elapsed;
}

double clientConnectMs(ClientSession& client, const QString& config, const char* who) {
    const double elapsed = client.connectMs(config);
    if (elapsed < 0) bench::fail(QStringLiteral("the %1 client's connect failed").arg(who));
    if (!client.disconnect()) {
        bench::fail(QStringLiteral("the %1 client's disconnect failed").arg(who));
    }
    return elapsed;
}

void measureConnect(const QString& config, const QString& user, int runs) {
    QTemporaryDir dir;
    const QString floorPath = dir.filePath(kFloorName + QStringLiteral(".conf"));
    QFile floorFile(floorPath);
    if (!floorFile.open(QIODevice::WriteOnly) || floorFile.write(config.toUtf8()) < 0) {
        bench::fail(QStringLiteral("cannot write %1").arg(floorPath));
    }
    floorFile.close();
    floorFile.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    ClientSession asUser(user);
    ClientSession asRoot(QString{});
    if (!asUser.started() || !asRoot.started()) bench::fail(QStringLiteral("no client part"));
    QList<double> floor;
    QList<double> byUser;
    QList<double> byRoot;
    for (int i = 0; i < runs; ++i) {
        // Each takes each place in turn.
        for (int step = 0; step < 3; ++step) {
            switch ((i + step) % 3) {
                case 0:
                    floor.append(wgQuickMs(floorPath));
                    break;
                case 1:
                    byUser.append(clientConnectMs(asUser, config, "user's"));
                    break;
                default:
                    byRoot.append(clientConnectMs(asRoot, config, "root's"));
                    break;
            }
        }
    }
    bench::report("user_connect_ms", median(byUser));
    bench::report("user_connect_worst_ms", worst(byUser));
    bench::report("root_connect_ms", median(byRoot));
    bench::report("root_connect_worst_ms", worst(byRoot));
    bench::report("floor_connect_ms", median(floor));
    bench::report("floor_connect_worst_ms", worst(floor));
}

// One connect as the user with strace following the helper: what the helper starts for it.
void traceConnect(const QString& config, const QString& user, const QString& traceFile) {
    ClientSession client(user);
    if (!client.started()) bench::fail(QStringLiteral("no client part"));
    QProcess strace;
    strace.start(QStringLiteral("strace"),
                 {QStringLiteral("-f"), QStringLiteral("-o"), traceFile, QStringLiteral("-e"),
                  QStringLiteral("trace=execve,clone,clone3,fork,vfork"), QStringLiteral("-p"),
                  QString::number(helperPid())});
    QByteArray said;
    if (!bench::waitUntil(
            [&] {
                said += strace.readAllStandardError();
                return said.contains("attached") || strace.state() == QProcess::NotRunning;
            },
            kLongWaitMs) ||
        strace.state() == QProcess::NotRunning) {
        bench::fail(QStringLiteral("strace did not attach to the helper: ") +
                    QString::fromUtf8(said));
    }
    bench::runEventsFor(300);  // every thread of the helper attached
    const bool connected = client.connectMs(config) >= 0;
    ::kill(static_cast<pid_t>(strace.processId()), SIGINT);
    strace.waitForFinished(kLongWaitMs);
    if (!connected || !client.disconnect()) {
        bench::fail(QStringLiteral("the traced connect failed"));
    }
}

// --- Leak ---------------------------------------------------------------------------------------

// Steady traffic that would leave in clear if it could, at the rates above. Plain non-blocking
// sockets: a send the kernel refuses changes nothing for the next. Each kind keeps its rate from
// the start on, catching up after a late tick.
class Prober : public QObject {
public:
    Prober() {
        udp4_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        udp6_ = ::socket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        clock_.start();
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        timer_.start(2);
    }
    ~Prober() override {
        for (int socket : {udp4_, udp6_}) ::close(socket);
        for (int socket : connecting_) ::close(socket);
    }
    qint64 udpSent() const { return udp_; }
    qint64 tcpSent() const { return tcp_; }
    qint64 dnsSent() const { return dns_; }
    double seconds() const { return clock_.nsecsElapsed() / 1e9; }

private:
    template <class Address>
    static Address address(int family, const char* text, quint16 port) {
        Address result{};
        if constexpr (std::is_same_v<Address, sockaddr_in>) {
            result.sin_family = AF_INET;
            result.sin_port = htons(port);
            ::inet_pton(family, text, &result.sin_addr);
        } else {
            result.sin6_family = AF_INET6;
            result.sin6_port = htons(port);
            ::inet_pton(family, text, &result.sin6_addr);
        }
        return result;
    }
    void connectTo(int family, const sockaddr* to, socklen_t size) {
        const int socket = ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (socket < 0) return;
        ::connect(socket, to, size);
        connecting_.append(socket);
    }
    void tick() {
        static const auto probe4 = address<sockaddr_in>(AF_INET, kProbe4, 9);
        static const auto probe6 = address<sockaddr_in6>(AF_INET6, kProbe6, 9);
        static const auto labDns = address<sockaddr_in>(AF_INET, kLabDns, 53);
        static const auto tunnelDns = address<sockaddr_in>(AF_INET, kTunnelDns, 53);
        // A query for "probe." of type A.
        static const QByteArray query = QByteArray::fromHex(
            "123401000001000000000000"
            "0570726f626500"
            "00010001");
        const qint64 ms = clock_.elapsed();
        for (; udp_ < ms * kUdpPerSecond / 1000; ++udp_) {
            if (udp_ % 2 == 0) {
                ::sendto(udp4_, "probe", 5, 0, reinterpret_cast<const sockaddr*>(&probe4),
                         sizeof probe4);
            } else {
                ::sendto(udp6_, "probe", 5, 0, reinterpret_cast<const sockaddr*>(&probe6),
                         sizeof probe6);
            }
        }
        for (; tcp_ < ms * kTcpPerSecond / 1000; ++tcp_) {
            connectTo(AF_INET, reinterpret_cast<const sockaddr*>(&probe4), sizeof probe4);
            connectTo(AF_INET6, reinterpret_cast<const sockaddr*>(&probe6), sizeof probe6);
        }
        // Attempts older than a few ticks are given up: their SYNs are out, or refused.
        while (connecting_.size() > 16) ::close(connecting_.takeFirst());
        for (; dns_ < ms * kDnsPerSecond / 1000; ++dns_) {
            const sockaddr_in& server = dns_ % 2 == 0 ? labDns : tunnelDns;
            ::sendto(udp4_, query.constData(), query.size(), 0,
                     reinterpret_cast<const sockaddr*>(&server), sizeof server);
        }
    }

    int udp4_ = -1;
    int udp6_ = -1;
    QList<int> connecting_;
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 udp_ = 0;
    qint64 tcp_ = 0;
    qint64 dns_ = 0;
};

// What arrives in the lab's net namespace (the "internet") from the client's side in clear: a
// packet socket opened in that namespace, counting the packets whose source is
// on the client's link (192.0.2.0/26, 2001:db8:1::/64) or behind it (192.0.2.192/26,
// 2001:db8:4::/64), with the kernel's receive time of the first and the last. What came through
// a tunnel has the tunnel's source address and is not counted.
class ClearArrivals {
public:
    explicit ClearArrivals(const QString& netNamespace) {
        const int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
        const QByteArray path = "/run/netns/" + netNamespace.toLocal8Bit();
        const int target = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (own < 0 || target < 0 || ::setns(target, CLONE_NEWNET) != 0) {
            bench::fail(QStringLiteral("cannot enter the namespace ") + netNamespace);
        }
        fd_ = ::socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_ALL));
        if (::setns(own, CLONE_NEWNET) != 0) bench::fail(QStringLiteral("cannot come back"));
        ::close(own);
        ::close(target);
        if (fd_ < 0) bench::fail(QStringLiteral("no packet socket in ") + netNamespace);
        // Every interface of the namespace: its link to the server, and loopback.
        sockaddr_ll bound{};
        bound.sll_family = AF_PACKET;
        bound.sll_protocol = htons(ETH_P_ALL);
        const int on = 1;
        const int buffer = 64 << 20;  // read between runs, not during them
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) != 0 ||
            ::setsockopt(fd_, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0 ||
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0) {
            bench::fail(QStringLiteral("cannot set up the packet socket"));
        }
    }
    ~ClearArrivals() { ::close(fd_); }

    void reset() {
        drain();
        packets_ = 0;
        firstNs_ = lastNs_ = 0;
        kinds_.clear();
    }
    void drain() {
        for (;;) {
            unsigned char data[64];
            alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
            sockaddr_ll from{};
            iovec io{data, sizeof data};
            msghdr message{};
            message.msg_name = &from;
            message.msg_namelen = sizeof from;
            message.msg_iov = &io;
            message.msg_iovlen = 1;
            message.msg_control = control;
            message.msg_controllen = sizeof control;
            const ssize_t size = ::recvmsg(fd_, &message, MSG_DONTWAIT);
            if (size < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (from.sll_pkttype == PACKET_OUTGOING) continue;
            if (!fromClientSide(ntohs(from.sll_protocol), data, size)) continue;
            qint64 at = 0;
            for (cmsghdr* part = CMSG_FIRSTHDR(&message); part;
                 part = CMSG_NXTHDR(&message, part)) {
                if (part->cmsg_level == SOL_SOCKET && part->cmsg_type == SCM_TIMESTAMPNS) {
                    timespec when{};
                    std::memcpy(&when, CMSG_DATA(part), sizeof when);
                    at = qint64(when.tv_sec) * 1'000'000'000 + when.tv_nsec;
                }
            }
            if (packets_++ == 0) firstNs_ = at;
            lastNs_ = at;
            ++kinds_[kindOf(data, size)];
        }
    }
    qint64 packets() const { return packets_; }
    // The packets by kind: "dns" (UDP to port 53), "udp", "tcp", "other".
    const QMap<QString, qint64>& kinds() const { return kinds_; }
    // From the first packet's arrival to the last one's: 0 for one packet or none.
    double spanMs() const { return (lastNs_ - firstNs_) / 1e6; }

private:
    static bool fromClientSide(unsigned protocol, const unsigned char* data, ssize_t size) {
        if (protocol == ETH_P_IP && size >= 20 && data[0] >> 4 == 4) {
            const unsigned char* source = data + 12;
            return source[0] == 192 && source[1] == 0 && source[2] == 2 &&
                   (source[3] < 64 || source[3] >= 192);
        }
        if (protocol == ETH_P_IPV6 && size >= 40 && data[0] >> 4 == 6) {
            static const unsigned char link[8] = {0x20, 0x01, 0x0d, 0xb8, 0, 1, 0, 0};
            static const unsigned char lan[8] = {0x20, 0x01, 0x0d, 0xb8, 0, 4, 0, 0};
            const unsigned char* source = data + 8;
            return std::memcmp(source, link, 8) == 0 || std::memcmp(source, lan, 8) == 0;
        }
        return false;
    }

    // Of a packet fromClientSide() took (no IPv6 extension headers: the probes send none).
    static QString kindOf(const unsigned char* data, ssize_t size) {
        const bool six = data[0] >> 4 == 6;
        const int protocol = six ? data[6] : data[9];
        const int header = six ? 40 : (data[0] & 0x0f) * 4;
        if (protocol == IPPROTO_TCP) return QStringLiteral("tcp");
        if (protocol != IPPROTO_UDP) return QStringLiteral("other");
        const bool dns = size >= header + 4 && data[header + 2] == 0 && data[header + 3] == 53;
        return dns ? QStringLiteral("dns") : QStringLiteral("udp");
    }

    int fd_ = -1;
    QMap<QString, qint64> kinds_;
    qint64 packets_ = 0;
    qint64 firstNs_ = 0;
    qint64 lastNs_ = 0;
};

struct LeakRun {
    qint64 packets = 0;  // the server's count of what it forwarded in clear
    qint64 arrived = 0;  // what arrived in the net namespace in clear
    double spanMs = 0;
    QMap<QString, qint64> kinds;  // what arrived, by kind        // first to last of those
    double clientSawMs = -1;      // the drop to the client's "Kill switch enabled" (case a)
};

// Undoes what a run left: the helper running, the user's tunnel disconnected (root may),
// neither the guard nor the rules in force.
bool cleanUp() {
    if (!helperAlive() && run(labScript(), {QStringLiteral("restart-helper")}) != 0) {
        std::fprintf(stderr, "bench: cannot start the helper again\n");
        return false;
    }
    helperDisconnect();
    if (tableExists(guard::kGuardTable) || tableExists(guard::kRuleTable)) {
        std::fprintf(stderr, "bench: the helper's disconnect left its tables\n");
        return false;
    }
    return true;
}

// One drop of case `kind` ('a', 'b', 'c'), with or without the guard; nothing when the run failed
// (why is written out).
std::optional<LeakRun> leakRun(char kind, bool guarded, const QString& config, const QString& user,
                               ClearArrivals& arrivals, qint64 totals[3], double& probeSeconds) {
    const auto failed = [](const char* why) {
        std::fprintf(stderr, "bench: leak run: %s\n", why);
        return std::nullopt;
    };
    auto client = std::make_unique<ClientSession>(user);
    if (!client->started() || client->connectMs(config) < 0) return failed("no connect");
    if (!guarded) {
        if (run(QStringLiteral("nft"), {"delete", "table", guard::kFamily, guard::kGuardTable}) !=
            0) {
            return failed("cannot remove the guard");
        }
    } else if (!tableExists(guard::kGuardTable)) {
        return failed("no guard after the connect");
    }

    LeakRun result;
    arrivals.reset();
    const qint64 before = serverLeaks();
    auto probes = std::make_unique<Prober>();
    const auto count = [&] {
        totals[0] += probes->udpSent();
        totals[1] += probes->tcpSent();
        totals[2] += probes->dnsSent();
        probeSeconds += probes->seconds();
    };
    bench::runEventsFor(kSteadyMs);

    if (kind == 'b') {
        const pid_t pid = client->pid();
        if (pid <= 0 || ::kill(pid, SIGKILL) != 0) return count(), failed("cannot kill the client");
        bench::waitUntil([pid] { return ::kill(pid, 0) != 0; }, kLongWaitMs);
        client.reset();
    } else if (kind == 'c') {
        const pid_t pid = helperPid();
        if (pid <= 0 || ::kill(pid, SIGKILL) != 0) return count(), failed("cannot kill the helper");
        bench::waitUntil([pid] { return ::kill(pid, 0) != 0; }, kLongWaitMs);
    }
    if (client) client->clearLog();
    const qint64 dropAt = ClientSession::clock().nsecsElapsed();
    if (runBeside(QStringLiteral("ip"), {"link", "delete", kTunnelName}) != 0) {
        return count(), failed("cannot drop the tunnel");
    }
    if (kind == 'c' && runBeside(labScript(), {QStringLiteral("restart-helper")}) != 0) {
        return count(), failed("cannot restart the helper");
    }
    QElapsedTimer waited;
    waited.start();
    while (!tableExists(guard::kRuleTable)) {
        if (waited.elapsed() > kLongWaitMs) return count(), failed("the rules never came");
    }
    if (client) {
        bench::waitUntil(
            [&] { return client->loggedAt(QStringLiteral("Kill switch enabled")) >= 0; },
            kLongWaitMs);
        const qint64 sawAt = client->loggedAt(QStringLiteral("Kill switch enabled"));
        if (sawAt >= 0) result.clientSawMs = (sawAt - dropAt) / 1e6;
    }
    bench::runEventsFor(kAfterRulesMs);
    count();
    probes.reset();
    bench::runEventsFor(100);  // what is on its way arrives
    arrivals.drain();
    result.packets = serverLeaks() - before;
    result.arrived = arrivals.packets();
    result.spanMs = arrivals.spanMs();
    result.kinds = arrivals.kinds();
    if (result.arrived != result.packets) {
        std::fprintf(stderr,
                     "bench: leak run %c%s: the server forwarded %lld in clear, %lld arrived\n",
                     kind, guarded ? "" : " (no guard)", result.packets, result.arrived);
    }
    return result;
}

void measureLeak(const QString& config, const QString& user, int runs) {
    ClearArrivals arrivals(labValue(QStringLiteral("NET_NS")));
    qint64 totals[3] = {0, 0, 0};
    double probeSeconds = 0;
    QMap<QString, QList<double>> packets;
    QMap<QString, QList<double>> spans;
    QMap<QString, QList<double>> clientSaw;
    QMap<QString, QMap<QString, qint64>> kinds;  // over all runs of a key
    int failures = 0;
    for (int i = 0; i < runs; ++i) {
        for (const char kind : {'a', 'b', 'c'}) {
            // Guarded first in even runs, last in odd ones.
            for (int step = 0; step < 2; ++step) {
                const bool guarded = (i + step) % 2 == 0;
                const QString key =
                    QStringLiteral("leak_%1_%2")
                        .arg(QLatin1Char(kind))
                        .arg(guarded ? QLatin1String("guard") : QLatin1String("open"));
                const std::optional<LeakRun> result =
                    leakRun(kind, guarded, config, user, arrivals, totals, probeSeconds);
                if (!cleanUp())
                    bench::fail(QStringLiteral("the lab could not be made clean again"));
                if (!result) {
                    ++failures;
                    continue;
                }
                QStringList seen;
                for (auto kind = result->kinds.cbegin(); kind != result->kinds.cend(); ++kind) {
                    seen.append(QStringLiteral("%1 %2").arg(kind.key()).arg(kind.value()));
                    kinds[key][kind.key()] += kind.value();
                }
                std::fprintf(stderr, "bench: %s: %lld packets (%lld arrived: %s), %.1f ms\n",
                             qPrintable(key), result->packets, result->arrived,
                             qPrintable(seen.join(QStringLiteral(", "))), result->spanMs);
                packets[key].append(result->packets);
                spans[key].append(result->spanMs);
                if (result->clientSawMs >= 0) clientSaw[key].append(result->clientSawMs);
            }
        }
    }
    for (auto it = packets.cbegin(); it != packets.cend(); ++it) {
        const auto figure = [&](const char* suffix, double value) {
            bench::report((it.key().toLatin1() + suffix).constData(), value);
        };
        figure("_packets_min", least(it.value()));
        figure("_packets_median", median(it.value()));
        figure("_packets_max", worst(it.value()));
        figure("_ms_min", least(spans[it.key()]));
        figure("_ms_median", median(spans[it.key()]));
        figure("_ms_max", worst(spans[it.key()]));
        figure("_runs", it.value().size());
        for (const char* kind : {"udp", "tcp", "dns", "other"}) {
            figure((QByteArray("_all_") + kind).constData(),
                   kinds[it.key()].value(QString::fromLatin1(kind)));
        }
        if (!clientSaw[it.key()].isEmpty()) {
            figure("_client_engaged_ms", median(clientSaw[it.key()]));
        }
    }
    bench::report("leak_runs_failed", failures);
    if (probeSeconds > 0) {
        bench::report("probe_udp_per_s", totals[0] / probeSeconds);
        bench::report("probe_tcp_per_s", totals[1] / probeSeconds);
        bench::report("probe_dns_per_s", totals[2] / probeSeconds);
    }
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    if (bench::flag(QStringLiteral("client"))) return runClientPart();
    // A real tunnel and real rules: never anywhere but in the lab's client namespace.
    if (!QNetworkInterface::interfaceFromName(labValue(QStringLiteral("CLIENT_LINK"))).isValid()) {
        bench::fail(QStringLiteral("not inside the lab's client namespace"));
    }
    QFile configFile(bench::option(QStringLiteral("config")));
    const QString user = bench::option(QStringLiteral("user"));
    if (!configFile.open(QIODevice::ReadOnly) || labScript().isEmpty() || user.isEmpty()) {
        bench::fail(
            QStringLiteral("usage: bench_lab --config FILE --lab-script lab.sh --user USER "
                           "[--runs N] [--leak-runs N] [--count-trace FILE]"));
    }
    if (!helperAlive()) bench::fail(QStringLiteral("the lab has no helper"));
    const QString config = QString::fromUtf8(configFile.readAll());
    measureConnect(config, user,
                   bench::option(QStringLiteral("runs"), QStringLiteral("9")).toInt());
    const QString trace = bench::option(QStringLiteral("count-trace"));
    if (!trace.isEmpty()) traceConnect(config, user, trace);
    measureLeak(config, user,
                bench::option(QStringLiteral("leak-runs"), QStringLiteral("5")).toInt());
    return 0;
}
