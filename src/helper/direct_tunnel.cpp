/*
 * Brings a WireGuard tunnel up and down directly. It creates the interface through the routing
 * socket when kernel WireGuard is tried and offered, or else by launching wireguard-go. It hands
 * the interface its settings through wg setconf or wireguard-go's control socket, adds addresses,
 * routes and policy rules, applies DNS through TunnelDns, and waits for a first handshake. A
 * caller sets the interface name first (initialize or the naming constructor); start then runs
 * takeDown, creation, settings, routing, handshake, DNS and the wait in that order, and stop runs
 * takeDown. index_, kernel_, rules_ and the DNS state form a Footprint that can be stored as JSON
 * and adopted by a later run so it can take them down. Stage changes are emitted only when they
 * differ from the last one reported.
 */
#include "helper/direct_tunnel.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/log.h"
#include "helper/child_process.h"
#include "helper/wireguard_uapi.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <QCoroTimer>

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <set>

namespace norvane {
namespace {

// Stage codes that stageFromCode turns into a Stage; reportStage and currentStage pass only these.
const QString kConnected = QStringLiteral("connected");
const QString kConnecting = QStringLiteral("connecting");
const QString kDisconnected = QStringLiteral("disconnected");

// wg and wg setconf may take this long; the kernel's answer is immediate.
constexpr std::chrono::seconds kToolDeadline{10};
// Seconds of the keepalive that provokes the first handshake of a peer that has none.
constexpr int kProvokingKeepalive = 25;

// For example, 10000 ms gives "10 seconds", while 1500 ms gives "1500 milliseconds".
QString durationText(std::chrono::milliseconds wait) {
    if (wait.count() % 1000 == 0) {
        return QStringLiteral("%1 seconds").arg(wait.count() / 1000);
    }
    return QStringLiteral("%1 milliseconds").arg(wait.count());
}

// Suspends the calling coroutine on a single-shot timer while the event loop keeps running, so
// other calls on this object can run during a polling loop.
QCoro::Task<> pause(std::chrono::milliseconds duration) {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(duration);
    co_await timer;
}

// Returns the first candidate that exists, in the order given, or an empty string; empty tool
// paths are checked before wireguard-go or wg is run.
QString systemPath(std::initializer_list<const char*> candidates) {
    for (const char* path : candidates) {
        if (QFile::exists(QLatin1String(path))) return QLatin1String(path);
    }
    return {};
}

// The endpoint's address, a host name resolved here.
std::optional<wireguard::IpAddress> endpointAddress(const wireguard::Endpoint& endpoint) {
    // A literal address is used as is; otherwise host holds a name that is looked up.
    if (const auto* address = std::get_if<wireguard::IpAddress>(&endpoint.host)) return *address;
    // Any address family; the datagram socket type keeps the result to UDP entries.
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // A failed or empty lookup yields nullopt, which startShared turns into a client error naming
    // the endpoint.
    if (::getaddrinfo(std::get<std::string>(endpoint.host).c_str(), nullptr, &hints, &found) != 0 ||
        !found) {
        return std::nullopt;
    }
    wireguard::IpAddress address;
    // Only the first result is used. For IPv6, 16 address bytes are copied; otherwise the result
    // is taken as IPv4 and 4 bytes are copied.
    if (found->ai_family == AF_INET6) {
        address.v6 = true;
        const auto* ip = reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
        std::memcpy(address.bytes.data(), &ip->sin6_addr, 16);
    } else {
        const auto* ip = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        std::memcpy(address.bytes.data(), &ip->sin_addr, 4);
    }
    ::freeaddrinfo(found);
    return address;
}

// Text of an errno value, for log lines.
QString errnoText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

// Leaves interface_ empty, so every call that needs the name throws in requireInitialized until
// initialize or setInterfaceName has run.
DirectTunnel::DirectTunnel(Tools tools, Timings timings, QObject* parent)
    : TunnelComponent(parent), tools_(std::move(tools)), timings_(timings), dns_(tools_.dns) {}

// Validates the name at once, so this constructor throws on a bad name or an unopened routing
// socket.
DirectTunnel::DirectTunnel(Tools tools, QString interfaceName, Timings timings, QObject* parent)
    : DirectTunnel(std::move(tools), timings, parent) {
    setInterfaceName(std::move(interfaceName));
}

DirectTunnel::~DirectTunnel() = default;

// wg and wireguard-go are looked for in /usr/bin, then /usr/sbin; either path may stay empty.
DirectTunnel::Tools DirectTunnel::systemTools() {
    Tools tools;
    tools.wireguardGo = systemPath({"/usr/bin/wireguard-go", "/usr/sbin/wireguard-go"});
    tools.wg = systemPath({"/usr/bin/wg", "/usr/sbin/wg"});
    tools.dns = TunnelDns::systemTools();
    return tools;
}

// Only names the interface; the exceptions of setInterfaceName reach whoever awaits this task.
QCoro::Task<> DirectTunnel::initialize(QString tunnel) {
    setInterfaceName(std::move(tunnel));
    co_return;
}

void DirectTunnel::setInterfaceName(QString name) {
    // The whole string must be 1 to 15 of these characters, which fits an interface name of
    // IF_NAMESIZE bytes with its terminator; "wg0" passes, "my tunnel" fails on the space.
    static const QRegularExpression pattern(QStringLiteral("\\A[a-zA-Z0-9_=+.-]{1,15}\\z"));
    if (!pattern.match(name).hasMatch()) {
        throw clientError(QStringLiteral("Not a usable tunnel name: ") + name);
    }
    // The name is stored only when the socket is open, so an initialized object always had a
    // usable routing socket.
    if (!routing_.isOpen()) {
        throw clientError(QStringLiteral("The routing socket cannot be opened"));
    }
    interface_ = std::move(name);
}

// An empty interface_ is what marks the object as not initialized.
void DirectTunnel::requireInitialized() const {
    if (interface_.isEmpty()) {
        throw clientError(QStringLiteral("The tunnel component is not initialized"));
    }
}

// wireguard-go's control socket, made from the socket directory and the interface name.
std::string DirectTunnel::socketPath() const {
    return uapi::socketPath(tools_.socketDirectory.toStdString(), interface_.toStdString());
}

// An index can be reused by another interface after deletion, so the name behind index_ must still
// be ours.
bool DirectTunnel::interfaceExists() const {
    if (index_ == 0) return false;
    char name[IF_NAMESIZE] = {};
    return ::if_indextoname(static_cast<unsigned>(index_), name) &&
           interface_ == QLatin1String(name);
}

QCoro::Task<> DirectTunnel::start(QString config) {
    const std::variant<wireguard::TunnelConfig, wireguard::ConfigError> parsed =
        wireguard::parseTunnelConfig(config.toStdString());
    // A parse error's message is passed on to the client unchanged.
    if (const auto* error = std::get_if<wireguard::ConfigError>(&parsed)) {
        throw clientError(QString::fromStdString(error->message));
    }
    co_await start(std::get<wireguard::TunnelConfig>(parsed));
}

QCoro::Task<> DirectTunnel::start(wireguard::TunnelConfig config) {
    // Not a coroutine, so its parameter would die on return; the shared pointer lives in
    // startShared's frame, where the reference config points into it across every suspension.
    return startShared(std::make_shared<const wireguard::TunnelConfig>(std::move(config)));
}

QCoro::Task<> DirectTunnel::startShared(std::shared_ptr<const wireguard::TunnelConfig> shared) {
    const wireguard::TunnelConfig& config = *shared;
    requireInitialized();
    // Checked before takeDown, so a configuration this system cannot serve leaves a running tunnel
    // untouched.
    if (!dns_.canApply(config.interfaceSection)) {
        throw clientError(
            QStringLiteral("The tunnel configuration sets DNS servers, but this system has neither "
                           "systemd-resolved nor resolvconf to apply them"));
    }
    // A start while a tunnel is up replaces that tunnel; one that dropped leaves its remains.
    co_await takeDown();

    // One entry per peer, in the order of config.peers, with nullopt for a peer without an
    // endpoint. given keeps the resolved addresses for endpoints(), and firstEndpoint names the
    // server in the no-answer error.
    std::vector<std::optional<std::string>> endpoints;
    QList<std::pair<QHostAddress, quint16>> given;
    QString firstEndpoint;
    for (const wireguard::PeerSection& peer : config.peers) {
        if (!peer.endpoint) {
            endpoints.emplace_back();
            continue;
        }
        const QString label = QString::fromStdString(peer.endpoint->text());
        if (firstEndpoint.isEmpty()) firstEndpoint = label;
        // Names are resolved before any interface is created, so a name that does not resolve
        // leaves nothing to undo.
        const std::optional<wireguard::IpAddress> address = endpointAddress(*peer.endpoint);
        if (!address) {
            throw clientError(
                QStringLiteral("The server's address %1 could not be resolved").arg(label));
        }
        endpoints.push_back(uapi::endpointText(*address, peer.endpoint->port));
        given.append({QHostAddress(QString::fromStdString(address->text())), peer.endpoint->port});
    }

    // Never take over what this object did not make (nor the DNS entry named after it).
    refuseForeignInterface();
    // Asked with table 0 only to learn whether the configuration needs policy rules; only then is
    // a free table looked up.
    const bool fullTunnel = !rtnetlink::policyRules(config, 0).empty();
    // resolvconf's entry needs only the interface's name: it is made while the device starts
    // (wg-quick too sets DNS before the tunnel's routes). resolved needs the link, so later.
    std::optional<QCoro::Task<>> earlyDns;
    if (!tools_.dns.resolved) {
        // The task begins at once and runs alongside device creation; it is awaited after the
        // handshake is provoked.
        earlyDns.emplace(dns_.apply(interface_, 0, config.interfaceSection, fullTunnel));
    }
    // co_await is not allowed inside a catch handler, so the exception is kept and the cleanup
    // awaits run after the try block.
    std::exception_ptr failure;
    try {
        co_await createInterface();
        reportStage(kConnecting);
        // Table 0 when no policy rules are needed.
        const std::uint32_t table = fullTunnel ? freeTable() : 0;
        // Kernel WireGuard takes its settings as text through wg setconf on stdin; wireguard-go
        // takes a request on its control socket, whose result is an errno value.
        if (kernel_) {
            const QByteArray text =
                QByteArray::fromStdString(uapi::setconfText(config, table, endpoints));
            // Named first: GCC 12 mishandles a braced list inside a co_await.
            const QStringList arguments{QStringLiteral("setconf"), interface_,
                                        QStringLiteral("/dev/stdin")};
            const ChildResult result = co_await runChild(tools_.wg, arguments, text, kToolDeadline);
            if (result.exitCode != 0) {
                logLine(QStringLiteral("wg setconf failed (exit %1): %2")
                            .arg(result.exitCode)
                            .arg(QString::fromUtf8(result.standardError).trimmed()));
                throw clientError(QStringLiteral("The tunnel's interface refused its settings"));
            }
        } else {
            const int error = uapi::set(socketPath(), uapi::setRequest(config, table, endpoints));
            if (error != 0) {
                logLine(QStringLiteral("wireguard-go refused the settings (errno %1)").arg(error));
                throw clientError(QStringLiteral("The tunnel's interface refused its settings"));
            }
        }
        // Needs index_, which createInterface set.
        setUpRouting(config, table);
        // The handshake runs while the DNS entry is made.
        co_await provokeHandshake(config);
        if (earlyDns) {
            // Moved out and reset before the await, so the failure path below does not await the
            // same task a second time if this await throws.
            QCoro::Task<> dns = std::move(*earlyDns);
            earlyDns.reset();
            co_await std::move(dns);
        } else {
            co_await dns_.apply(interface_, index_, config.interfaceSection, fullTunnel);
        }
        // Throws NoAnswerError on timeout, which is caught like any other failure, so the tunnel
        // is taken down.
        co_await awaitAnswer(firstEndpoint);
    } catch (...) {
        failure = std::current_exception();
    }
    // A start that failed before the early DNS task was awaited still waits for it, so its entry
    // exists when takeDown removes it; its own error is only logged.
    if (failure && earlyDns) {
        // Its entry is taken back below, once it is made.
        try {
            QCoro::Task<> dns = std::move(*earlyDns);
            earlyDns.reset();
            co_await std::move(dns);
        } catch (const std::exception& error) {
            logLine(QStringLiteral("Tunnel DNS not set: ") + errorText(error));
        }
    }
    if (failure) {
        // Nothing of a failed start stays up. The first failure is the one to tell.
        try {
            co_await takeDown();
        } catch (const std::exception& error) {
            logLine(QStringLiteral("Tunnel not taken down: ") + errorText(error));
        }
        // Reported only after takeDown, whether or not takeDown succeeded.
        reportStage(kDisconnected);
        std::rethrow_exception(failure);
    }
    // Set only on success; takeDown cleared the list at the start.
    endpoints_ = given;
    reportStage(kConnected);
}

void DirectTunnel::refuseForeignInterface() const {
    // Any interface of this name counts, ours included; startShared calls this after takeDown has
    // removed ours.
    if (::if_nametoindex(interface_.toLocal8Bit().constData()) != 0) {
        throw clientError(QStringLiteral("An interface named %1 exists already").arg(interface_));
    }
}

QCoro::Task<> DirectTunnel::createInterface() {
    refuseForeignInterface();
    // With the kernel link made, the interface's index is read back by name; 0 means the interface
    // vanished between creation and lookup.
    if (tools_.tryKernel) {
        const int error = routing_.request(rtnetlink::newWireGuardLink(interface_.toStdString()));
        if (error == 0) {
            kernel_ = true;
            index_ = static_cast<int>(::if_nametoindex(interface_.toLocal8Bit().constData()));
            if (index_ == 0) throw clientError(QStringLiteral("The tunnel's interface went away"));
            co_return;
        }
        // Any other error falls through to wireguard-go.
        if (error == EEXIST) {
            throw clientError(
                QStringLiteral("An interface named %1 exists already").arg(interface_));
        }
        // EOPNOTSUPP: no WireGuard in this kernel.
    }
    // Cleared so later calls use the control socket instead of wg.
    kernel_ = false;
    co_await startWireguardGo();
}

QCoro::Task<> DirectTunnel::startWireguardGo() {
    // An empty path means systemPath found neither candidate.
    if (tools_.wireguardGo.isEmpty()) {
        throw clientError(QStringLiteral(
            "WireGuard is not available: the kernel has none and wireguard-go is not installed"));
    }
    // wireguard-go creates the interface and its control socket, then leaves a daemon of itself
    // (in the session runChild gave it) serving them, and ends.
    const ChildResult result = co_await runChild(tools_.wireguardGo, QStringList(interface_),
                                                 QByteArray(), timings_.deviceWait);
    // A non-zero exit keeps wireguard-go's standard error in the log and gives the client a
    // general message.
    if (result.exitCode != 0) {
        logLine(QStringLiteral("wireguard-go failed (exit %1): %2")
                    .arg(result.exitCode)
                    .arg(QString::fromUtf8(result.standardError).trimmed()));
        throw clientError(QStringLiteral("The tunnel's interface could not be created"));
    }
    // The interface and its socket may not be there at once: look again within the wait.
    QElapsedTimer waited;
    // Polls until both the index and the socket answer. For example, a deviceWait of 5 s with a
    // deviceCheck of 100 ms allows about 50 attempts.
    waited.start();
    const std::string path = socketPath();
    for (;;) {
        index_ = static_cast<int>(::if_nametoindex(interface_.toLocal8Bit().constData()));
        // A fresh client each pass; a successful connection only proves the socket answers.
        uapi::Client client;
        // ENODEV stands for an interface not there yet, so the timeout log says so.
        const int error = index_ == 0 ? ENODEV : client.connectTo(path);
        if (error == 0) break;
        if (std::chrono::milliseconds(waited.elapsed()) >= timings_.deviceWait) {
            logLine(QStringLiteral("wireguard-go's device did not answer: ") + errnoText(error));
            throw clientError(QStringLiteral("The tunnel's interface did not answer within %1")
                                  .arg(durationText(timings_.deviceWait)));
        }
        co_await pause(timings_.deviceCheck);
    }
}

// Collects the tables named by the existing IPv4 and IPv6 rules and returns the first number from
// kFirstTunnelTable up that none uses; if kFirstTunnelTable and the next are taken, the one after
// them is returned. A family whose dump fails adds no tables.
std::uint32_t DirectTunnel::freeTable() {
    std::set<std::uint32_t> used;
    for (const bool v6 : {false, true}) {
        if (const auto answer = routing_.dump(rtnetlink::dumpRules(v6))) {
            for (const std::uint32_t table : rtnetlink::ruleTables(*answer)) used.insert(table);
        }
    }
    std::uint32_t table = rtnetlink::kFirstTunnelTable;
    while (used.count(table)) ++table;
    return table;
}

// Adds addresses, sets the link up with the configured MTU, adds routes into table, then adds
// policy rules. A failure throws midway; start's takeDown then deletes the link, with its
// addresses and routes, and the rules recorded so far.
void DirectTunnel::setUpRouting(const wireguard::TunnelConfig& config, std::uint32_t table) {
    // Logs the socket's reason and throws a general message for the client.
    const auto fail = [](const char* what, int error) {
        logLine(QStringLiteral("The routing socket refused %1: %2")
                    .arg(QLatin1String(what), errnoText(error)));
        throw clientError(QStringLiteral("Setting up the tunnel's routes failed"));
    };
    // Any refused address is fatal, unlike routes below.
    for (rtnetlink::Message& request : rtnetlink::addressRequests(config, index_)) {
        if (const int error = routing_.request(std::move(request))) fail("an address", error);
    }
    if (const int error =
            routing_.request(rtnetlink::setLinkUp(index_, config.interfaceSection.mtu))) {
        fail("the link's state", error);
    }
    for (rtnetlink::Message& request : rtnetlink::routeRequests(config, index_, table)) {
        // An address's own network route may be one of them already.
        const int error = routing_.request(std::move(request));
        // EEXIST is accepted; any other error is fatal.
        if (error != 0 && error != EEXIST) fail("a route", error);
    }
    const std::vector<rtnetlink::PolicyRule> rules = rtnetlink::policyRules(config, table);
    for (const rtnetlink::PolicyRule& rule : rules) {
        const int error = routing_.request(rtnetlink::addRule(rule));
        // The same rule of another tunnel stays that tunnel's.
        if (error == EEXIST) continue;
        if (error != 0) fail("a policy rule", error);
        // Recorded as soon as it is added, so a later failure still leaves it for takeDown to
        // remove.
        rules_.push_back(rule);
    }
    // src_valid_mark is IPv4 only, so it is set only when some rule is for IPv4.
    const bool takesV4 = std::any_of(rules.begin(), rules.end(),
                                     [](const rtnetlink::PolicyRule& rule) { return !rule.v6; });
    if (takesV4) {
        // Answers to the marked (encrypted) packets pass reverse-path filtering by their mark.
        QFile validMark(QStringLiteral("/proc/sys/net/ipv4/conf/all/src_valid_mark"));
        // A failure is logged and the start goes on.
        if (!validMark.open(QIODevice::WriteOnly) || validMark.write("1") != 1) {
            logLine(QStringLiteral("src_valid_mark not set: ") + validMark.errorString());
        }
    }
}

QCoro::Task<> DirectTunnel::provokeHandshake(const wireguard::TunnelConfig& config) {
    // WireGuard shakes hands only when it has something to send. Turning a peer's persistent
    // keepalive on sends a keepalive at once (bringing the link up did so for a peer with a
    // keepalive of its own), so each other peer's is switched on and off again.
    std::vector<const wireguard::PeerSection*> quiet;
    for (const wireguard::PeerSection& peer : config.peers) {
        // A peer without a keepalive, or with one of 0, counts as quiet.
        if (peer.persistentKeepalive.value_or(0) == 0) quiet.push_back(&peer);
    }
    if (quiet.empty()) co_return;
    if (kernel_) {
        // A single wg set covers all peers, each named twice; for one peer K on wg0: "set wg0 peer
        // K persistent-keepalive 25 peer K persistent-keepalive off".
        QStringList arguments{QStringLiteral("set"), interface_};
        for (const wireguard::PeerSection* peer : quiet) {
            const QString key = QString::fromStdString(wireguard::keyToBase64(peer->publicKey));
            arguments << QStringLiteral("peer") << key << QStringLiteral("persistent-keepalive")
                      << QString::number(kProvokingKeepalive) << QStringLiteral("peer") << key
                      << QStringLiteral("persistent-keepalive") << QStringLiteral("off");
        }
        const ChildResult result =
            co_await runChild(tools_.wg, arguments, QByteArray(), kToolDeadline);
        // Failure is only logged, as in the wireguard-go branch.
        if (result.exitCode != 0) {
            logLine(QStringLiteral("Tunnel handshake not provoked: ") +
                    QString::fromUtf8(result.standardError).trimmed());
        }
        co_return;
    }
    // With wireguard-go, two requests per peer go to the control socket: keepalive on, then 0.
    const std::string path = socketPath();
    for (const wireguard::PeerSection* peer : quiet) {
        const int on =
            uapi::set(path, uapi::keepaliveRequest(peer->publicKey, kProvokingKeepalive));
        const int off = uapi::set(path, uapi::keepaliveRequest(peer->publicKey, 0));
        if (on != 0 || off != 0) {
            // Not fatal: the handshake then comes with the first packet into the tunnel.
            logLine(
                QStringLiteral("Tunnel handshake not provoked (errno %1, %2)").arg(on).arg(off));
        }
    }
}

// nullopt when the interface is not ours any more or its device cannot be read; 0 when no peer has
// shaken hands; otherwise the largest handshake time among the peers.
QCoro::Task<std::optional<std::int64_t>> DirectTunnel::latestHandshakeSeconds() {
    if (!interfaceExists()) co_return std::nullopt;
    std::int64_t latest = 0;
    if (!kernel_) {
        const std::optional<uapi::DeviceState> state = uapi::get(socketPath());
        if (!state || state->error != 0) co_return std::nullopt;
        for (const uapi::DeviceState::Peer& peer : state->peers) {
            latest = std::max(latest, peer.lastHandshakeSeconds);
        }
        co_return latest;
    }
    // Kernel WireGuard: one line per peer, "{public key}\t{seconds since the epoch}".
    const QStringList arguments{QStringLiteral("show"), interface_,
                                QStringLiteral("latest-handshakes")};
    const ChildResult result = co_await runChild(tools_.wg, arguments, QByteArray(), kToolDeadline);
    // A failed wg show counts as unknown rather than as no handshake.
    if (result.exitCode != 0) co_return std::nullopt;
    for (const QByteArray& line : result.standardOutput.split('\n')) {
        // A line without a tab, such as the empty one after the last newline, reads as 0 and
        // leaves the maximum unchanged.
        latest = std::max<std::int64_t>(latest, line.split('\t').value(1).trimmed().toLongLong());
    }
    co_return latest;
}

// 0 stands both for no handshake yet and for an unknown state.
QCoro::Task<qint64> DirectTunnel::lastHandshake() {
    const std::optional<std::int64_t> seconds = co_await latestHandshakeSeconds();
    co_return seconds.value_or(0);
}

QCoro::Task<QList<std::pair<QHostAddress, quint16>>> DirectTunnel::endpoints() {
    // No endpoints are reported while the tunnel is down.
    if (!isUp()) co_return {};
    // The list from start or an earlier query is reused; without wg the cached list is returned
    // even when empty.
    if (!endpoints_.isEmpty() || tools_.wg.isEmpty()) co_return endpoints_;
    // Taken back from an earlier run: the device says what it was given. One line per peer,
    // "{public key}\t{address}:{port}" ("[{address}]:{port}" for IPv6, "(none)" without one).
    const QStringList arguments{QStringLiteral("show"), interface_, QStringLiteral("endpoints")};
    const ChildResult result = co_await runChild(tools_.wg, arguments, QByteArray(), kToolDeadline);
    if (result.exitCode != 0) co_return {};
    QList<std::pair<QHostAddress, quint16>> shown;
    for (const QByteArray& line : result.standardOutput.split('\n')) {
        const QByteArray endpoint = line.split('\t').value(1).trimmed();
        // The port follows the last colon, which also holds for IPv6: "[fd00::1]:51820" gives host
        // "fd00::1" after the brackets are stripped, and port 51820.
        const qsizetype colon = endpoint.lastIndexOf(':');
        bool valid = false;
        const uint port = endpoint.mid(colon + 1).toUInt(&valid);
        QByteArray host = endpoint.left(colon);
        if (host.startsWith('[') && host.endsWith(']')) host = host.mid(1, host.size() - 2);
        const QHostAddress address(QString::fromLatin1(host));
        // "(none)" has no colon and is skipped, as is any port outside 1 to 65535 or a host that
        // does not parse as an address.
        if (colon > 0 && valid && port > 0 && port <= 65535 && !address.isNull()) {
            shown.append({address, quint16(port)});
        }
    }
    // Cached so later calls skip wg.
    endpoints_ = shown;
    co_return shown;
}

// Polls every handshakeCheck until some peer shows a handshake. It throws if the interface stops
// being ours, or throws NoAnswerError once answerWait has passed.
QCoro::Task<> DirectTunnel::awaitAnswer(QString endpoint) {
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const std::optional<std::int64_t> latest = co_await latestHandshakeSeconds();
        if (latest.value_or(0) > 0) break;
        if (!interfaceExists()) {
            throw clientError(QStringLiteral("The tunnel went away while connecting"));
        }
        if (std::chrono::milliseconds(waited.elapsed()) >= timings_.answerWait) {
            throw NoAnswerError(
                clientError(
                    QStringLiteral("No answer from the server at %1 within %2")
                        .arg(endpoint.isEmpty() ? QStringLiteral("(no endpoint)") : endpoint,
                             durationText(timings_.answerWait)))
                    .text());
        }
        co_await pause(timings_.handshakeCheck);
    }
    // Lets currentStage answer connected without asking the device again.
    handshakeSeen_ = true;
}

DirectTunnel::Footprint DirectTunnel::footprint() const {
    // The index is 0 when the interface is gone or its index now names another interface.
    return {interfaceExists() ? index_ : 0, kernel_, rules_, dns_.footprint()};
}

OwnedTunnel::StoredFootprint DirectTunnel::storedFootprint() const {
    // Stores the raw index_ next to the footprint's text, whose index may be 0.
    return {index_, footprint().toText()};
}

bool DirectTunnel::adoptStored(const StoredFootprint& stored) {
    std::optional<Footprint> footprint = Footprint::fromText(stored.text);
    // Text that does not parse leaves the object unchanged.
    if (!footprint) return false;
    takeBack(std::move(*footprint));
    return true;
}

void DirectTunnel::takeBack(Footprint footprint) {
    // Only an initialized object can adopt, since interfaceExists compares against interface_.
    requireInitialized();
    index_ = footprint.interfaceIndex;
    kernel_ = footprint.kernel;
    if (!interfaceExists()) index_ = 0;  // gone, or the index now names another interface
    rules_ = std::move(footprint.rules);
    dns_.takeBack(std::move(footprint.dns));
    // Cleared so the stage comes from the device's own handshake time.
    handshakeSeen_ = false;
}

namespace {

// JSON spellings of the rule kinds. toText writes the second for any kind other than
// NotMarkedToTunnel, and fromText rejects any other string.
const QString kKindNotMarked = QStringLiteral("not-marked");
const QString kKindMain = QStringLiteral("main-without-default");

}  // namespace

// Compact JSON with exactly five keys and four per rule, counts that fromText demands. 32-bit
// table and priority values are written as qint64, which JSON's doubles hold exactly.
QByteArray DirectTunnel::Footprint::toText() const {
    QJsonArray ruleList;
    for (const rtnetlink::PolicyRule& rule : rules) {
        ruleList.append(QJsonObject{
            {QStringLiteral("kind"), rule.kind == rtnetlink::PolicyRule::Kind::NotMarkedToTunnel
                                         ? kKindNotMarked
                                         : kKindMain},
            {QStringLiteral("v6"), rule.v6},
            {QStringLiteral("table"), qint64(rule.table)},
            {QStringLiteral("priority"), qint64(rule.priority)}});
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("index"), interfaceIndex},
                                     {QStringLiteral("kernel"), kernel},
                                     {QStringLiteral("rules"), ruleList},
                                     {QStringLiteral("resolvconf"), dns.resolvconfEntry},
                                     {QStringLiteral("resolvedLink"), dns.resolvedLink}})
        .toJson(QJsonDocument::Compact);
}

std::optional<DirectTunnel::Footprint> DirectTunnel::Footprint::fromText(const QByteArray& text) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    // Accepts only non-negative whole numbers up to most: 3.5, -1, or 4294967296 for a table all
    // fail.
    const auto count = [](const QJsonValue& value, qint64 most) -> std::optional<qint64> {
        if (!value.isDouble()) return std::nullopt;
        const double number = value.toDouble();
        if (number < 0 || number > double(most) || number != qint64(number)) return std::nullopt;
        return qint64(number);
    };
    // Unlike setInterfaceName's pattern, an empty string is accepted here.
    static const QRegularExpression name(QStringLiteral("\\A[a-zA-Z0-9_=+.-]{0,15}\\z"));
    const std::optional<qint64> index = count(object.value(QStringLiteral("index")), INT_MAX);
    const std::optional<qint64> link = count(object.value(QStringLiteral("resolvedLink")), INT_MAX);
    const QJsonValue resolvconf = object.value(QStringLiteral("resolvconf"));
    // A size other than 5 rejects both extra and missing keys.
    if (object.size() != 5 || !index || !link || !object.value(QStringLiteral("kernel")).isBool() ||
        !object.value(QStringLiteral("rules")).isArray() || !resolvconf.isString() ||
        !name.match(resolvconf.toString()).hasMatch()) {
        return std::nullopt;
    }
    Footprint footprint;
    footprint.interfaceIndex = int(*index);
    footprint.kernel = object.value(QStringLiteral("kernel")).toBool();
    footprint.dns = {resolvconf.toString(), int(*link)};
    for (const QJsonValue& value : object.value(QStringLiteral("rules")).toArray()) {
        // A non-object element becomes an empty object and fails the size check.
        const QJsonObject rule = value.toObject();
        const QString kind = rule.value(QStringLiteral("kind")).toString();
        const std::optional<qint64> table = count(rule.value(QStringLiteral("table")), UINT32_MAX);
        const std::optional<qint64> priority =
            count(rule.value(QStringLiteral("priority")), UINT32_MAX);
        if (rule.size() != 4 || (kind != kKindNotMarked && kind != kKindMain) || !table ||
            !priority || !rule.value(QStringLiteral("v6")).isBool()) {
            return std::nullopt;
        }
        footprint.rules.push_back({kind == kKindNotMarked
                                       ? rtnetlink::PolicyRule::Kind::NotMarkedToTunnel
                                       : rtnetlink::PolicyRule::Kind::MainWithoutDefault,
                                   rule.value(QStringLiteral("v6")).toBool(), std::uint32_t(*table),
                                   std::uint32_t(*priority)});
    }
    return footprint;
}

QCoro::Task<> DirectTunnel::stop() {
    // Checked before anything is touched, so an unnamed object throws instead of reporting a
    // stage.
    requireInitialized();
    co_await takeDown();
    reportStage(kDisconnected);
}

QCoro::Task<> DirectTunnel::takeDown() {
    // DNS goes first, then policy rules, then the link.
    co_await dns_.remove();
    for (const rtnetlink::PolicyRule& rule : rules_) {
        const int error = routing_.request(rtnetlink::deleteRule(rule));
        // ENOENT means the rule is gone already; other failures are logged, and the list is
        // cleared anyway.
        if (error != 0 && error != ENOENT) {
            logLine(QStringLiteral("A policy rule of the tunnel was not deleted: ") +
                    errnoText(error));
        }
    }
    rules_.clear();
    endpoints_.clear();
    if (interfaceExists()) {
        // Its addresses and routes go with it; wireguard-go ends when its device is deleted.
        const int error = routing_.request(rtnetlink::deleteLink(index_));
        // ENODEV means the link is gone already. Another error resets index_ before throwing, so
        // the object no longer claims that interface.
        if (error != 0 && error != ENODEV) {
            logLine(QStringLiteral("The tunnel's interface was not deleted: ") + errnoText(error));
            index_ = 0;
            throw clientError(QStringLiteral("Taking the tunnel down failed"));
        }
    }
    index_ = 0;
    kernel_ = false;
    handshakeSeen_ = false;
}

QCoro::Task<QString> DirectTunnel::currentStage() {
    // Without our interface, disconnected; after a seen handshake, connected; otherwise the
    // device's handshake time decides.
    if (!interfaceExists()) co_return kDisconnected;
    if (handshakeSeen_) co_return kConnected;
    const std::optional<std::int64_t> latest = co_await latestHandshakeSeconds();
    co_return latest.value_or(0) > 0 ? kConnected : kConnecting;
}

QCoro::Task<std::optional<TunnelComponent::Stage>> DirectTunnel::stage() {
    // Checked before the stage is computed, so an unnamed object throws.
    requireInitialized();
    const QString code = co_await currentStage();
    co_return std::optional<Stage>(stageFromCode(code));
}

void DirectTunnel::reportStage(const QString& code) {
    const Stage stage = stageFromCode(code);
    // Emits only when the stage differs from the last one reported.
    if (reported_ == stage) return;
    reported_ = stage;
    emit stageChanged(stage);
}

void DirectTunnel::linkChanged() {
    // Runs detached and only once a name is set.
    if (!interface_.isEmpty()) detach(refreshStage());
}

QCoro::Task<> DirectTunnel::refreshStage() {
    // The object may be deleted while the coroutine is suspended; the guarded pointer keeps it
    // from reporting on a deleted object.
    const QPointer<DirectTunnel> alive(this);
    try {
        const QString code = co_await currentStage();
        if (alive) reportStage(code);
    } catch (const std::exception& error) {
        if (alive) emit stageFailed(errorText(error));
    }
}

}  // namespace norvane
