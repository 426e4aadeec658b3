#include "platform/linux/wg_quick_tunnel.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/log.h"
#include "platform/command_runner.h"
#include "platform/linux/system_tool.h"
#include "platform/platform.h"
#include "platform/tunnel_config.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <QCoroTimer>

namespace norvane {
namespace {

const QString kConnected = QStringLiteral("connected");
const QString kConnecting = QStringLiteral("connecting");
const QString kDisconnected = QStringLiteral("disconnected");

QString lastLines(const QString& text) {
    QStringList lines = text.trimmed().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    while (lines.size() > 3) lines.removeFirst();
    return lines.join(QStringLiteral(" / "));
}

// A directory that only this user can enter, on a memory file system where there is one.
QString privateBase() {
    const QFileInfo run(QStringLiteral("/run"));
    return run.isDir() && run.isWritable() ? run.filePath() : QDir::tempPath();
}

int systemInterfaceIndex(const QString& name) {
    return QNetworkInterface::interfaceIndexFromName(name);
}

QCoro::Task<CommandResult> run(QString program, QStringList arguments) {
    return Seam<CommandRunner>::get().run(std::move(program), std::move(arguments));
}

// A configuration split for wg-quick: the DNS entries of [Interface] (comma-separated, as
// wg-quick reads them), the text without them, and the first peer's endpoint.
struct ParsedConfig {
    QStringList dns;
    QString withoutDns;
    QString endpoint;
};

ParsedConfig parseConfig(const QString& config) {
    ParsedConfig parsed;
    QString section;
    QStringList kept;
    for (const QString& line : config.split(QLatin1Char('\n'))) {
        const QString content = line.section(QLatin1Char('#'), 0, 0);
        const QString key = content.section(QLatin1Char('='), 0, 0).trimmed().toLower();
        const QString value = content.section(QLatin1Char('='), 1).trimmed();
        if (key.startsWith(QLatin1Char('['))) section = key;
        if (section == QLatin1String("[interface]") && key == QLatin1String("dns")) {
            for (const QString& entry : value.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
                parsed.dns.append(entry.trimmed());
            }
            continue;
        }
        if (section == QLatin1String("[peer]") && key == QLatin1String("endpoint") &&
            parsed.endpoint.isEmpty()) {
            parsed.endpoint = value;
        }
        kept.append(line);
    }
    parsed.withoutDns = kept.join(QLatin1Char('\n'));
    return parsed;
}

QString durationText(std::chrono::milliseconds wait) {
    if (wait.count() % 1000 == 0) {
        return QStringLiteral("%1 seconds").arg(wait.count() / 1000);
    }
    return QStringLiteral("%1 milliseconds").arg(wait.count());
}

}  // namespace

WgQuickTunnel::WgQuickTunnel(Tools tools, Timings timings, QObject* parent)
    : TunnelComponent(parent),
      interfaceIndex(systemInterfaceIndex),
      tools_(std::move(tools)),
      timings_(timings) {}

WgQuickTunnel::Tools WgQuickTunnel::systemTools() {
    // resolvectl is of use only while systemd-resolved runs; its stub listener says it does.
    const bool resolved = QFile::exists(QStringLiteral("/run/systemd/resolve/io.systemd.Resolve"));
    return {systemTool(QStringLiteral("env")),
            systemTool(QStringLiteral("wg-quick")),
            systemTool(QStringLiteral("wg")),
            systemTool(QStringLiteral("ip")),
            systemTool(QStringLiteral("nft")),
            resolved ? systemTool(QStringLiteral("resolvectl")) : QString(),
            systemTool(QStringLiteral("resolvconf"))};
}

bool WgQuickTunnel::isTunnelName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("\\A[a-zA-Z0-9_=+.-]{1,15}\\z"));
    return pattern.match(name).hasMatch();
}

QCoro::Task<> WgQuickTunnel::initialize(QString tunnel) {
    if (!isTunnelName(tunnel)) {
        throw clientError(QStringLiteral("Not a usable tunnel name: ") + tunnel);
    }
    if (tools_.wgQuick.isEmpty() || tools_.wg.isEmpty() || tools_.env.isEmpty() ||
        tools_.ip.isEmpty()) {
        throw clientError(QStringLiteral("WireGuard tools (wg, wg-quick) are not installed"));
    }
    interface_ = tunnel;
    co_return;
}

void WgQuickTunnel::requireInitialized() const {
    if (interface_.isEmpty()) {
        throw clientError(QStringLiteral("The tunnel component is not initialized"));
    }
}

QCoro::Task<> WgQuickTunnel::start(QString config) {
    requireInitialized();
    refuseScriptHooks(config);
    const ParsedConfig parsed = parseConfig(config);
    const bool viaResolved = !parsed.dns.isEmpty() && !tools_.resolvectl.isEmpty();
    if (!parsed.dns.isEmpty() && !viaResolved && tools_.resolvconf.isEmpty()) {
        throw clientError(
            QStringLiteral("The tunnel configuration sets DNS servers, but this system has neither "
                           "systemd-resolved nor resolvconf to apply them"));
    }
    // A start while a tunnel is up replaces that tunnel; one that dropped leaves its remains.
    co_await takeDown();

    // With systemd-resolved the servers are set on the link below, so wg-quick must not try
    // resolvconf (which may not be there).
    const QString forWgQuick = viaResolved ? parsed.withoutDns : config;
    co_await wgQuick(QString::fromLatin1("up"), forWgQuick);
    config_ = forWgQuick;
    usedResolvconf_ = !parsed.dns.isEmpty() && !viaResolved;
    std::exception_ptr failure;
    try {
        const QStringList showMark{QStringLiteral("show"), interface_, QStringLiteral("fwmark")};
        const CommandResult fwmark = co_await run(tools_.wg, showMark);
        const QString mark = fwmark.standardOutput.trimmed();
        routingTable_ = fwmark.exitCode == 0 && mark != QLatin1String("off") ? mark : QString();
        if (viaResolved) co_await applyDns(parsed.dns);
        reportStage(kConnecting);
        co_await provokeHandshake();
        co_await awaitAnswer(parsed.endpoint);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Nothing of a failed start stays up. The first failure is the one to tell.
        try {
            co_await takeDown();
        } catch (const std::exception& error) {
            logLine(QStringLiteral("Tunnel not taken down: ") + errorText(error));
        }
        reportStage(kDisconnected);
        std::rethrow_exception(failure);
    }
    reportStage(kConnected);
}

QCoro::Task<> WgQuickTunnel::applyDns(QStringList values) {
    // wg-quick's reading: addresses are servers, anything else a search domain. "~." makes the
    // tunnel's servers answer every name, so no query goes to the servers of other links.
    QStringList servers{QStringLiteral("dns"), interface_};
    QStringList domains{QStringLiteral("domain"), interface_, QStringLiteral("~.")};
    for (const QString& value : values) {
        (QHostAddress(value).isNull() ? domains : servers).append(value);
    }
    const QList<QStringList> steps{
        servers, domains, {QStringLiteral("default-route"), interface_, QStringLiteral("yes")}};
    for (const QStringList& arguments : steps) {
        const CommandResult result = co_await run(tools_.resolvectl, arguments);
        if (result.exitCode != 0) {
            throw clientError(QStringLiteral("Setting the tunnel's DNS servers failed: ") +
                              lastLines(result.standardError));
        }
    }
}

QCoro::Task<> WgQuickTunnel::stop() {
    requireInitialized();
    co_await takeDown();
    reportStage(kDisconnected);
}

QCoro::Task<> WgQuickTunnel::takeDown() {
    if (interfaceIndex(interface_) != 0) {
        // A tunnel this process did not start comes down from a bare configuration: wg-quick
        // still removes the interface, its routes and its firewall marks.
        const QString config = config_.isEmpty() ? QStringLiteral("[Interface]\n") : config_;
        co_await wgQuick(QString::fromLatin1("down"), config);
    }
    co_await removeLeftovers();
    config_.clear();
    routingTable_.clear();
    usedResolvconf_ = false;
    handshakeSeenOn_ = 0;
}

QCoro::Task<> WgQuickTunnel::removeLeftovers() {
    // wg-quick down cleans up only while the interface exists; after a drop its policy rules
    // would keep sending everything to a routing table that is now empty.
    constexpr int kMostRules = 8;
    if (!routingTable_.isEmpty()) {
        for (const QString& family : {QStringLiteral("-4"), QStringLiteral("-6")}) {
            const QList<QStringList> rules{
                {family, QStringLiteral("rule"), QStringLiteral("delete"), QStringLiteral("table"),
                 routingTable_},
                {family, QStringLiteral("rule"), QStringLiteral("delete"), QStringLiteral("table"),
                 QStringLiteral("main"), QStringLiteral("suppress_prefixlength"),
                 QStringLiteral("0")}};
            for (const QStringList& rule : rules) {
                for (int i = 0; i < kMostRules; ++i) {
                    // Into a variable first: GCC 12 mishandles a co_await's temporary inside a
                    // condition.
                    const CommandResult result = co_await run(tools_.ip, rule);
                    if (result.exitCode != 0) break;
                }
            }
        }
    }
    const QString table = QStringLiteral("wg-quick-") + interface_;
    if (!tools_.nft.isEmpty()) {
        for (const QString& family : {QStringLiteral("ip"), QStringLiteral("ip6")}) {
            const QStringList deletion{QStringLiteral("delete"), QStringLiteral("table"), family,
                                       table};
            co_await run(tools_.nft, deletion);
        }
    }
    if (usedResolvconf_) {
        const QStringList deletion{QStringLiteral("-d"), interface_, QStringLiteral("-f")};
        co_await run(tools_.resolvconf, deletion);
    }
}

QCoro::Task<> WgQuickTunnel::wgQuick(QString verb, QString config) {
    // wg-quick names the interface after the file: "{interface}.conf" in a fresh directory that
    // only root can enter, removed (with the file) as soon as wg-quick has read it.
    QTemporaryDir directory(privateBase() + QStringLiteral("/norvane-XXXXXX"));
    if (!directory.isValid()) {
        throw clientError(QStringLiteral("Cannot create a private directory: ") +
                          directory.errorString());
    }
    const QString path = directory.filePath(interface_ + QStringLiteral(".conf"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(config.toUtf8()) < 0 || !file.flush()) {
        throw clientError(QStringLiteral("Cannot write the tunnel configuration: ") +
                          file.errorString());
    }
    file.close();
    QStringList arguments{QStringLiteral("WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go"),
                          tools_.wgQuick, verb, path};
    const CommandResult result = co_await run(tools_.env, arguments);
    directory.remove();
    if (result.exitCode != 0) {
        throw clientError(
            QStringLiteral("wg-quick %1 failed (exit %2): %3")
                .arg(verb, QString::number(result.exitCode), lastLines(result.standardError)));
    }
}

QCoro::Task<bool> WgQuickTunnel::handshakeSeen() {
    const int index = interfaceIndex(interface_);
    if (index == 0) co_return false;
    // Once a handshake has been seen the interface stays connected until it goes away; only a
    // new interface is asked again.
    if (index == handshakeSeenOn_) co_return true;
    QStringList arguments{QStringLiteral("show"), interface_, QStringLiteral("latest-handshakes")};
    const CommandResult result = co_await run(tools_.wg, arguments);
    if (result.exitCode != 0) {
        // The interface went away between the two looks.
        if (interfaceIndex(interface_) == 0) co_return false;
        throw clientError(
            QStringLiteral("wg show failed (exit %1): %2")
                .arg(QString::number(result.exitCode), lastLines(result.standardError)));
    }
    // One line per peer: "{public key}\t{seconds since the epoch, 0 before any handshake}".
    for (const QString& line : result.standardOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.section(QLatin1Char('\t'), 1, 1).trimmed().toLongLong() > 0) {
            handshakeSeenOn_ = index;
            co_return true;
        }
    }
    co_return false;
}

QCoro::Task<> WgQuickTunnel::awaitAnswer(QString endpoint) {
    QElapsedTimer waited;
    waited.start();
    while (!co_await handshakeSeen()) {
        if (interfaceIndex(interface_) == 0) {
            throw clientError(QStringLiteral("The tunnel went away while connecting"));
        }
        if (std::chrono::milliseconds(waited.elapsed()) >= timings_.answerWait) {
            throw clientError(
                QStringLiteral("No answer from the server at %1 within %2")
                    .arg(endpoint.isEmpty() ? QStringLiteral("(no endpoint)") : endpoint,
                         durationText(timings_.answerWait)));
        }
        QTimer pause;
        pause.setSingleShot(true);
        pause.start(timings_.handshakeCheck);
        co_await pause;
    }
}

QCoro::Task<QString> WgQuickTunnel::currentStage() {
    if (interfaceIndex(interface_) == 0) co_return kDisconnected;
    co_return (co_await handshakeSeen()) ? kConnected : kConnecting;
}

QCoro::Task<std::optional<TunnelComponent::Stage>> WgQuickTunnel::stage() {
    requireInitialized();
    const QString code = co_await currentStage();
    co_return std::optional<Stage>(stageFromCode(code));
}

void WgQuickTunnel::reportStage(const QString& code) {
    const Stage stage = stageFromCode(code);
    if (reported_ == stage) return;
    reported_ = stage;
    emit stageChanged(stage);
}

void WgQuickTunnel::linkChanged() {
    if (!interface_.isEmpty()) detach(refreshStage());
}

QCoro::Task<> WgQuickTunnel::refreshStage() {
    const QPointer<WgQuickTunnel> alive(this);
    try {
        const QString code = co_await currentStage();
        if (alive) reportStage(code);
    } catch (const std::exception& error) {
        if (alive) emit stageFailed(errorText(error));
    }
}

QCoro::Task<> WgQuickTunnel::provokeHandshake() {
    // WireGuard shakes hands only when it has something to send. Turning a peer's persistent
    // keepalive on sends a keepalive at once, so each peer's keepalive is switched off and
    // back to its own value (25 s just for that moment where it has none) in one wg run.
    QStringList show{QStringLiteral("show"), interface_, QStringLiteral("persistent-keepalive")};
    const CommandResult shown = co_await run(tools_.wg, show);
    static const QRegularExpression peerLine(
        QStringLiteral("\\A([A-Za-z0-9+/]{43}=)\\t(off|[0-9]+)\\z"));
    QStringList set{QStringLiteral("set"), interface_};
    for (const QString& line : shown.standardOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = peerLine.match(line.trimmed());
        if (!match.hasMatch()) continue;
        const QString peer = match.captured(1);
        const QString own = match.captured(2);
        const bool off = own == QLatin1String("off");
        set << QStringLiteral("peer") << peer << QStringLiteral("persistent-keepalive")
            << QStringLiteral("off") << QStringLiteral("peer") << peer
            << QStringLiteral("persistent-keepalive") << (off ? QStringLiteral("25") : own);
        if (off) {
            set << QStringLiteral("peer") << peer << QStringLiteral("persistent-keepalive")
                << QStringLiteral("off");
        }
    }
    if (set.size() == 2) co_return;
    const CommandResult result = co_await run(tools_.wg, set);
    if (result.exitCode != 0) {
        // Not fatal: the handshake then comes with the first packet into the tunnel.
        logLine(QStringLiteral("Tunnel handshake not provoked: ") +
                lastLines(result.standardError));
    }
}

}  // namespace norvane
