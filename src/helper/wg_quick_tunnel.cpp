/*
 * Brings a WireGuard tunnel up and down by running wg-quick, wg, ip, nft, resolvectl and
 * resolvconf through a CommandRunner, and watches it with wg. up() checks the tools and the name,
 * writes the configuration to a private file for wg-quick, and records a footprint: the interface
 * index, wg's fwmark as routing table, and whether resolvconf was used. It then sets DNS through
 * resolvectl where resolved runs and waits for a first handshake; a failure after wg-quick
 * succeeded takes the tunnel down again. isUp(), down() and removeLeftovers() go by the footprint,
 * which can be stored as JSON and adopted after a restart, though the configuration text is not
 * kept.
 */
#include "helper/wg_quick_tunnel.h"

#include "core/log.h"
#include "helper/system_tool.h"
#include "platform/command_runner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QTimer>

#include <QCoroTimer>

namespace norvane {
namespace {

// Keeps at most the last three non-empty lines, joined on one line for the log: "a\nb\n\nc\nd"
// gives "b / c / d".
QString lastLines(const QString& text) {
    QStringList lines = text.trimmed().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    while (lines.size() > 3) lines.removeFirst();
    return lines.join(QStringLiteral(" / "));
}

int systemInterfaceIndex(const QString& name) {
    // Qt answers 0 when no interface has this name, which the rest of the file reads as absent.
    return QNetworkInterface::interfaceIndexFromName(name);
}

// Logs a tool's failure for support; the caller sees only `text`.
Error failure(const QString& text, const QString& tool, const CommandResult& result) {
    // Returned, not thrown, so callers write "throw failure(...)"; only the last lines of standard
    // error reach the log.
    logLine(QStringLiteral("%1 failed (exit %2): %3")
                .arg(tool, QString::number(result.exitCode), lastLines(result.standardError)));
    return clientError(text);
}

QString durationText(std::chrono::milliseconds wait) {
    // 30000 ms reads "30 seconds"; 1500 ms reads "1500 milliseconds".
    if (wait.count() % 1000 == 0) {
        return QStringLiteral("%1 seconds").arg(wait.count() / 1000);
    }
    return QStringLiteral("%1 milliseconds").arg(wait.count());
}

QString endpointText(const wireguard::TunnelConfig& config) {
    // The first peer with an endpoint names the server in the no-answer message; later peers are
    // not mentioned.
    for (const wireguard::PeerSection& peer : config.peers) {
        if (peer.endpoint) return QString::fromStdString(peer.endpoint->text());
    }
    return QStringLiteral("(no endpoint)");
}

}  // namespace

// All interface lookups go through the interfaceIndex member, which starts as the system lookup.
WgQuickTunnel::WgQuickTunnel(CommandRunner& runner, Tools tools, QString interfaceName,
                             QString stateDirectory, Timings timings, QObject* parent)
    : QObject(parent),
      interfaceIndex(systemInterfaceIndex),
      runner_(runner),
      tools_(std::move(tools)),
      interface_(std::move(interfaceName)),
      stateDirectory_(std::move(stateDirectory)),
      timings_(timings) {}

WgQuickTunnel::Tools WgQuickTunnel::systemTools() {
    // resolvectl is of use only while systemd-resolved runs; its stub listener says it does.
    const bool resolved = QFile::exists(QStringLiteral("/run/systemd/resolve/io.systemd.Resolve"));
    // Aggregate initialisation is positional, so these follow the order of Tools's fields.
    // resolvectl stays empty without resolved, so up() then leaves DNS in wg-quick's configuration
    // for resolvconf.
    return {systemTool(QStringLiteral("env")),
            systemTool(QStringLiteral("wg-quick")),
            systemTool(QStringLiteral("wg")),
            systemTool(QStringLiteral("ip")),
            systemTool(QStringLiteral("nft")),
            resolved ? systemTool(QStringLiteral("resolvectl")) : QString(),
            systemTool(QStringLiteral("resolvconf"))};
}

OwnedTunnel::StoredFootprint WgQuickTunnel::storedFootprint() const {
    // Example: index 7, table "51820" and no resolvconf store
    // {"index":7,"routingTable":"51820","usedResolvconf":false}.
    const QJsonObject object{{QStringLiteral("index"), footprint_.interfaceIndex},
                             {QStringLiteral("routingTable"), footprint_.routingTable},
                             {QStringLiteral("usedResolvconf"), footprint_.usedResolvconf}};
    return {footprint_.interfaceIndex, QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

bool WgQuickTunnel::adoptStored(const StoredFootprint& stored) {
    QJsonParseError error;
    const QJsonObject object = QJsonDocument::fromJson(stored.text, &error).object();
    const QJsonValue index = object.value(QStringLiteral("index"));
    const QJsonValue table = object.value(QStringLiteral("routingTable"));
    const QJsonValue resolvconf = object.value(QStringLiteral("usedResolvconf"));
    // The routing table is wg-quick's fwmark (as `wg show` wrote it), or nothing.
    static const QRegularExpression tablePattern(
        QStringLiteral("\\A(0x[0-9a-f]{1,8}|[0-9]{1,10})?\\z"));
    // Anything unexpected rejects the whole text and leaves footprint_ as it was. That covers
    // extra keys and a non-boolean flag. It covers an index that is negative or not a whole number
    // in int range, since toInt() then differs from the double. It also covers a table in capitals
    // such as "0xABC", or one of eleven digits. An index of 0 and an empty table pass.
    if (error.error != QJsonParseError::NoError || object.size() != 3 || !index.isDouble() ||
        index.toDouble() < 0 || index.toDouble() != index.toInt() || !table.isString() ||
        !tablePattern.match(table.toString()).hasMatch() || !resolvconf.isBool()) {
        return false;
    }
    footprint_ = {index.toInt(), table.toString(), resolvconf.toBool()};
    return true;
}

bool WgQuickTunnel::isUp() const {
    // The name must still resolve to the recorded index; an interface created anew under the same
    // name with a different index does not count as up.
    return footprint_.interfaceIndex != 0 &&
           interfaceIndex(interface_) == footprint_.interfaceIndex;
}

QCoro::Task<> WgQuickTunnel::requireFreeName() {
    // The name counts as taken by an interface of that name or by either of wg-quick's nft tables
    // for it (nft list table exiting 0); without nft only the interface is checked.
    bool taken = interfaceIndex(interface_) != 0;
    if (!taken && !tools_.nft.isEmpty()) {
        for (const QString& family : {QStringLiteral("ip"), QStringLiteral("ip6")}) {
            const QStringList listing{QStringLiteral("list"), QStringLiteral("table"), family,
                                      QStringLiteral("wg-quick-") + interface_};
            const CommandResult listed = co_await runner_.run(tools_.nft, listing);
            if (listed.exitCode == 0) taken = true;
        }
    }
    if (taken) {
        logLine(QStringLiteral("The interface name %1 is in use (an interface or wg-quick's nft "
                               "table of that name exists); nothing started")
                    .arg(interface_));
        throw clientError(
            QStringLiteral("The VPN interface is in use by another program; nothing was changed"));
    }
}

QCoro::Task<> WgQuickTunnel::up(wireguard::TunnelConfig config) {
    if (tools_.wgQuick.isEmpty() || tools_.wg.isEmpty() || tools_.env.isEmpty() ||
        tools_.ip.isEmpty()) {
        throw clientError(QStringLiteral("WireGuard tools (wg, wg-quick) are not installed"));
    }
    // A recorded footprint, including one adopted after a restart, blocks a second start until
    // down() has run.
    if (footprint_.interfaceIndex != 0) {
        throw clientError(QStringLiteral("The tunnel is already up"));
    }
    const wireguard::InterfaceSection& section = config.interfaceSection;
    const bool hasDns = !section.dnsServers.empty() || !section.dnsSearchDomains.empty();
    // resolvectl is empty unless resolved was found, so resolved takes the DNS whenever it runs,
    // and resolvconf is required only otherwise.
    const bool viaResolved = hasDns && !tools_.resolvectl.isEmpty();
    if (hasDns && !viaResolved && tools_.resolvconf.isEmpty()) {
        throw clientError(
            QStringLiteral("The tunnel configuration sets DNS servers, but this system has neither "
                           "systemd-resolved nor resolvconf to apply them"));
    }
    // Checked before anything is written, so a refusal leaves the system as it was.
    co_await requireFreeName();

    // With systemd-resolved the servers are set on the link below, so wg-quick must not try
    // resolvconf (which may not be there).
    wireguard::TunnelConfig forWgQuick = config;
    if (viaResolved) {
        forWgQuick.interfaceSection.dnsServers.clear();
        forWgQuick.interfaceSection.dnsSearchDomains.clear();
    }
    // upText_ keeps exactly the text wg-quick got, so down() hands it the same configuration.
    const std::string text = forWgQuick.text();
    co_await wgQuick(QString::fromLatin1("up"), text);
    footprint_.interfaceIndex = interfaceIndex(interface_);
    footprint_.usedResolvconf = hasDns && !viaResolved;
    upText_ = text;
    // co_await is not allowed inside a catch handler, so the exception is captured here and the
    // cleanup awaits after the handler has ended.
    std::exception_ptr failed;
    try {
        if (footprint_.interfaceIndex == 0) {
            throw clientError(QStringLiteral("The tunnel went away while connecting"));
        }
        const QStringList showMark{QStringLiteral("show"), interface_, QStringLiteral("fwmark")};
        const CommandResult fwmark = co_await runner_.run(tools_.wg, showMark);
        static const QRegularExpression number(QStringLiteral("\\A(0x[0-9a-f]+|[0-9]+)\\z"));
        const QString mark = fwmark.standardOutput.trimmed();
        // Only a number printed by wg show fwmark becomes the routing table. Other output such as
        // "off", or a failed run, leaves it empty, and removeLeftovers() then skips the policy
        // rules.
        footprint_.routingTable =
            fwmark.exitCode == 0 && number.match(mark).hasMatch() ? mark : QString();
        if (viaResolved) co_await applyDns(section);
        co_await provokeHandshake();
        co_await awaitAnswer(endpointText(config));
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) {
        // Nothing of a failed start stays up. The first failure is the one to tell.
        try {
            // down() works from the footprint recorded above. Its own failure is logged, so the
            // caller still sees the first error.
            co_await down();
        } catch (const std::exception& error) {
            logLine(QStringLiteral("Tunnel not taken down: ") + errorText(error));
        }
        std::rethrow_exception(failed);
    }
}

QCoro::Task<> WgQuickTunnel::applyDns(wireguard::InterfaceSection section) {
    // wg-quick's reading: addresses are servers, anything else a search domain. "~." makes the
    // tunnel's servers answer every name, so no query goes to the servers of other links.
    QStringList servers{QStringLiteral("dns"), interface_};
    QStringList domains{QStringLiteral("domain"), interface_, QStringLiteral("~.")};
    for (const wireguard::IpAddress& server : section.dnsServers) {
        servers.append(QString::fromStdString(server.text()));
    }
    for (const std::string& domain : section.dnsSearchDomains) {
        domains.append(QString::fromStdString(domain));
    }
    const QList<QStringList> steps{
        servers, domains, {QStringLiteral("default-route"), interface_, QStringLiteral("yes")}};
    for (const QStringList& arguments : steps) {
        const CommandResult result = co_await runner_.run(tools_.resolvectl, arguments);
        if (result.exitCode != 0) {
            throw failure(QStringLiteral("Setting the tunnel's DNS servers failed"),
                          QStringLiteral("resolvectl"), result);
        }
    }
}

QCoro::Task<> WgQuickTunnel::down() {
    if (footprint_.interfaceIndex == 0) co_return;
    // wg-quick down runs only on an interface that is still ours; a missing or foreign one skips
    // straight to the leftovers.
    if (isUp()) {
        // After a restart the file is gone: wg-quick still removes the interface, its routes
        // and its firewall marks from a bare one; removeLeftovers() does the rest.
        co_await wgQuick(QString::fromLatin1("down"), upText_.value_or("[Interface]\n"));
    }
    // If wg-quick down throws, the footprint and text stay, so a later down() can try again.
    co_await removeLeftovers();
    footprint_ = Footprint();
    upText_.reset();
}

QCoro::Task<> WgQuickTunnel::removeLeftovers() {
    // wg-quick down cleans up only while the interface exists; after a drop its policy rules
    // would keep sending everything to a routing table that is now empty.
    if (!footprint_.routingTable.isEmpty()) {
        for (const QString& family : {QStringLiteral("-4"), QStringLiteral("-6")}) {
            // Each ip rule delete removes one matching rule and fails once none is left. So this
            // deletes up to eight rules that look up the table and stops at the first failure.
            constexpr int kMostRules = 8;
            const QStringList ours{family, QStringLiteral("rule"), QStringLiteral("delete"),
                                   QStringLiteral("table"), footprint_.routingTable};
            for (int i = 0; i < kMostRules; ++i) {
                // Into a variable first: GCC 12 mishandles a co_await's temporary inside a
                // condition.
                const CommandResult result = co_await runner_.run(tools_.ip, ours);
                if (result.exitCode != 0) break;
            }
            // wg-quick adds this one once per tunnel; others' tunnels have theirs.
            const QStringList suppress{family,
                                       QStringLiteral("rule"),
                                       QStringLiteral("delete"),
                                       QStringLiteral("table"),
                                       QStringLiteral("main"),
                                       QStringLiteral("suppress_prefixlength"),
                                       QStringLiteral("0")};
            // Its result is ignored: the rule may already be gone.
            co_await runner_.run(tools_.ip, suppress);
        }
    }
    // An interface of our name that is not ours now owns whatever else carries the name.
    if (interfaceIndex(interface_) != 0) co_return;
    // Results here are ignored; either table may not exist.
    if (!tools_.nft.isEmpty()) {
        for (const QString& family : {QStringLiteral("ip"), QStringLiteral("ip6")}) {
            const QStringList deletion{QStringLiteral("delete"), QStringLiteral("table"), family,
                                       QStringLiteral("wg-quick-") + interface_};
            co_await runner_.run(tools_.nft, deletion);
        }
    }
    if (footprint_.usedResolvconf && !tools_.resolvconf.isEmpty()) {
        const QStringList deletion{QStringLiteral("-d"), interface_, QStringLiteral("-f")};
        co_await runner_.run(tools_.resolvconf, deletion);
    }
}

QCoro::Task<> WgQuickTunnel::wgQuick(QString verb, std::string text) {
    // wg-quick names the interface after the file: "{interface}.conf" in the state directory,
    // which only root can enter; removed as soon as wg-quick has read it.
    const QString path = QDir(stateDirectory_).filePath(interface_ + QStringLiteral(".conf"));
    QFile::remove(path);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(text.data(), static_cast<qint64>(text.size())) < 0 || !file.flush()) {
        logLine(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
        throw clientError(QStringLiteral("Cannot write the tunnel configuration"));
    }
    file.close();
    // run() takes only a program and arguments, so the variable reaches wg-quick through env.
    const QStringList arguments{QStringLiteral("WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go"),
                                tools_.wgQuick, verb, path};
    CommandResult result;
    // The file is removed whether the run throws or returns, and before the exit code is judged.
    try {
        result = co_await runner_.run(tools_.env, arguments);
    } catch (...) {
        QFile::remove(path);
        throw;
    }
    QFile::remove(path);
    if (result.exitCode != 0) {
        throw failure(verb == QLatin1String("up")
                          ? QStringLiteral("The tunnel could not be brought up")
                          : QStringLiteral("The tunnel could not be taken down"),
                      QStringLiteral("wg-quick ") + verb, result);
    }
}

QCoro::Task<qint64> WgQuickTunnel::lastHandshake() {
    // 0 means no handshake yet; it also stands for a tunnel that is not ours and for a failed wg
    // run.
    if (!isUp()) co_return 0;
    const QStringList arguments{QStringLiteral("show"), interface_,
                                QStringLiteral("latest-handshakes")};
    const CommandResult result = co_await runner_.run(tools_.wg, arguments);
    if (result.exitCode != 0) co_return 0;
    // One line per peer: "{public key}\t{seconds since the epoch, 0 before any handshake}".
    qint64 latest = 0;
    for (const QString& line : result.standardOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The largest value over all peers wins, and a field that is not a number counts as 0:
        // lines "A\t0" and "B\t1234" give 1234.
        latest = std::max(latest, line.section(QLatin1Char('\t'), 1, 1).trimmed().toLongLong());
    }
    co_return latest;
}

QCoro::Task<QList<std::pair<QHostAddress, quint16>>> WgQuickTunnel::endpoints() {
    QList<std::pair<QHostAddress, quint16>> found;
    if (!isUp()) co_return found;
    const QStringList arguments{QStringLiteral("show"), interface_, QStringLiteral("endpoints")};
    const CommandResult result = co_await runner_.run(tools_.wg, arguments);
    // One line per peer: "{public key}\t{address}:{port}", "[v6]:port", or "(none)".
    static const QRegularExpression endpoint(
        QStringLiteral("\\t\\[?([0-9A-Fa-f.:]+)\\]?:([0-9]{1,5})\\s*\\z"));
    for (const QString& line : result.standardOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = endpoint.match(line);
        const QHostAddress address(match.captured(1));
        const uint port = match.captured(2).toUInt();
        if (match.hasMatch() && !address.isNull() && port > 0 && port <= 65535) {
            found.append({address, static_cast<quint16>(port)});
        }
    }
    co_return found;
}

QCoro::Task<> WgQuickTunnel::awaitAnswer(QString endpoint) {
    QElapsedTimer waited;
    waited.start();
    // Polls until some peer reports a handshake; at least one poll happens before the deadline is
    // checked.
    while ((co_await lastHandshake()) == 0) {
        // lastHandshake() answers 0 for a tunnel that is no longer ours, so this tells that case
        // apart from plain waiting.
        if (!isUp()) {
            throw clientError(QStringLiteral("The tunnel went away while connecting"));
        }
        if (std::chrono::milliseconds(waited.elapsed()) >= timings_.answerWait) {
            // Example: an answerWait of 30000 ms gives "No answer from the server at {endpoint}
            // within 30 seconds".
            throw NoAnswerError(
                clientError(QStringLiteral("No answer from the server at %1 within %2")
                                .arg(endpoint, durationText(timings_.answerWait)))
                    .text());
        }
        QTimer pause;
        pause.setSingleShot(true);
        // Waits handshakeCheck between polls without blocking the event loop.
        pause.start(timings_.handshakeCheck);
        co_await pause;
    }
}

QCoro::Task<> WgQuickTunnel::provokeHandshake() {
    // WireGuard shakes hands only when it has something to send. Turning a peer's persistent
    // keepalive on sends a keepalive at once, so each peer's keepalive is switched off and
    // back to its own value (25 s just for that moment where it has none) in one wg run.
    QStringList show{QStringLiteral("show"), interface_, QStringLiteral("persistent-keepalive")};
    const CommandResult shown = co_await runner_.run(tools_.wg, show);
    // A line is a 44-character base64 key, a tab, and "off" or a number of seconds; other lines
    // are skipped.
    static const QRegularExpression peerLine(
        QStringLiteral("\\A([A-Za-z0-9+/]{43}=)\\t(off|[0-9]+)\\z"));
    QStringList set{QStringLiteral("set"), interface_};
    for (const QString& line : shown.standardOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QRegularExpressionMatch match = peerLine.match(line.trimmed());
        if (!match.hasMatch()) continue;
        const QString peer = match.captured(1);
        const QString own = match.captured(2);
        const bool off = own == QLatin1String("off");
        // Example: a peer P at "off" adds "peer P persistent-keepalive off", then 25, then off
        // again. A peer at 10 adds off and then 10, so it ends at its own value.
        set << QStringLiteral("peer") << peer << QStringLiteral("persistent-keepalive")
            << QStringLiteral("off") << QStringLiteral("peer") << peer
            << QStringLiteral("persistent-keepalive") << (off ? QStringLiteral("25") : own);
        if (off) {
            set << QStringLiteral("peer") << peer << QStringLiteral("persistent-keepalive")
                << QStringLiteral("off");
        }
    }
    // Only "set" and the interface remain, so no peer line matched and there is nothing to run.
    if (set.size() == 2) co_return;
    const CommandResult result = co_await runner_.run(tools_.wg, set);
    if (result.exitCode != 0) {
        // Not fatal: the handshake then comes with the first packet into the tunnel.
        logLine(QStringLiteral("Tunnel handshake not provoked: ") +
                lastLines(result.standardError));
    }
}

}  // namespace norvane
