#include "platform/linux/wg_quick_tunnel.h"

#include "core/errors.h"
#include "core/log.h"
#include "platform/tunnel_config.h"

#include <QFile>
#include <QNetworkInterface>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <unistd.h>

namespace norvane {
namespace {

const QString kConnected = QStringLiteral("connected");
const QString kConnecting = QStringLiteral("connecting");
const QString kDisconnected = QStringLiteral("disconnected");

void checkConfig(const QString& config, bool haveResolvconf) {
    refuseScriptHooks(config);
    if (tunnelInterfaceKeys(config).contains(QStringLiteral("dns")) && !haveResolvconf) {
        throw clientError(QStringLiteral(
            "The tunnel configuration sets DNS servers, which needs resolvconf on this system"));
    }
}

QString lastLines(const QString& text) {
    QStringList lines = text.trimmed().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    while (lines.size() > 3) lines.removeFirst();
    return lines.join(QStringLiteral(" / "));
}

// A directory that only this user can enter, on a memory file system where there is one.
QString privateBase() {
    if (geteuid() == 0 && QFile::exists(QStringLiteral("/run"))) return QStringLiteral("/run");
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::TempLocation)
                             : runtime;
}

int systemInterfaceIndex(const QString& name) {
    return QNetworkInterface::interfaceIndexFromName(name);
}

}  // namespace

WgQuickTunnel::WgQuickTunnel(PrivilegedCommands commands, Tools tools, QObject* parent)
    : PolledTunnelComponent(parent),
      interfaceIndex(systemInterfaceIndex),
      commands_(std::move(commands)),
      tools_(std::move(tools)) {}

WgQuickTunnel::Tools WgQuickTunnel::systemTools() {
    return {systemTool(QStringLiteral("env")), systemTool(QStringLiteral("wg-quick")),
            systemTool(QStringLiteral("wg")), systemTool(QStringLiteral("resolvconf"))};
}

QCoro::Task<> WgQuickTunnel::prepare(QString tunnel) {
    static const QRegularExpression interfaceName(QStringLiteral("\\A[a-zA-Z0-9_=+.-]{1,15}\\z"));
    if (!interfaceName.match(tunnel).hasMatch()) {
        throw clientError(QStringLiteral("Not a usable tunnel name: ") + tunnel);
    }
    if (tools_.wgQuick.isEmpty() || tools_.wg.isEmpty() || tools_.env.isEmpty()) {
        throw clientError(QStringLiteral("WireGuard tools (wg, wg-quick) are not installed"));
    }
    interface_ = tunnel;
    co_return;
}

QCoro::Task<> WgQuickTunnel::bringUp(QString config) {
    checkConfig(config, !tools_.resolvconf.isEmpty());
    // A start while a tunnel is up replaces that tunnel.
    if (interfaceIndex(interface_) != 0) co_await wgQuick(QStringLiteral("down"), config_);
    co_await wgQuick(QStringLiteral("up"), config);
    config_ = config;
    try {
        co_await provokeHandshake();
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Tunnel handshake not provoked: ") + errorText(error));
    }
    setMeantUp(true);
}

QCoro::Task<> WgQuickTunnel::takeDown() {
    setMeantUp(false);
    if (interfaceIndex(interface_) != 0) {
        // A tunnel this process did not start comes down from a bare configuration: wg-quick
        // still removes the interface, its routes and its firewall marks.
        const QString config = config_.isEmpty() ? QStringLiteral("[Interface]\n") : config_;
        co_await wgQuick(QStringLiteral("down"), config);
    }
    config_.clear();
    handshakeSeenOn_ = 0;
    reportStage(kDisconnected);
}

QCoro::Task<> WgQuickTunnel::wgQuick(QString verb, QString config) {
    // wg-quick names the interface after the file: "{interface}.conf" in a fresh directory that
    // only this user can enter, removed (with the file) as soon as wg-quick has read it.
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
    const CommandResult result = co_await commands_.run(tools_.env, arguments);
    directory.remove();
    if (result.exitCode != 0) {
        throw clientError(
            QStringLiteral("wg-quick %1 failed (exit %2): %3")
                .arg(verb, QString::number(result.exitCode), lastLines(result.standardError)));
    }
}

QCoro::Task<QString> WgQuickTunnel::currentStage() {
    const int index = interfaceIndex(interface_);
    if (index == 0) co_return kDisconnected;
    // Once a handshake has been seen the interface stays connected until it goes away; only a
    // new interface is asked again.
    if (index == handshakeSeenOn_) co_return kConnected;
    QStringList arguments{QStringLiteral("show"), interface_, QStringLiteral("latest-handshakes")};
    const CommandResult result = co_await commands_.run(tools_.wg, arguments);
    if (result.exitCode != 0) {
        // The interface went away between the two looks.
        if (interfaceIndex(interface_) == 0) co_return kDisconnected;
        throw clientError(
            QStringLiteral("wg show failed (exit %1): %2")
                .arg(QString::number(result.exitCode), lastLines(result.standardError)));
    }
    // One line per peer: "{public key}\t{seconds since the epoch, 0 before any handshake}".
    for (const QString& line : result.standardOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.section(QLatin1Char('\t'), 1, 1).trimmed().toLongLong() > 0) {
            handshakeSeenOn_ = index;
            co_return kConnected;
        }
    }
    co_return kConnecting;
}

QCoro::Task<> WgQuickTunnel::provokeHandshake() {
    // WireGuard shakes hands only when it has something to send. Turning a peer's persistent
    // keepalive on sends a keepalive at once, so each peer's keepalive is switched off and
    // back to its own value (25 s just for that moment where it has none) in one wg run.
    QStringList show{QStringLiteral("show"), interface_, QStringLiteral("persistent-keepalive")};
    const CommandResult shown = co_await commands_.run(tools_.wg, show);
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
    const CommandResult result = co_await commands_.run(tools_.wg, set);
    if (result.exitCode != 0) {
        // Not fatal: the handshake then comes with the first packet into the tunnel.
        logLine(QStringLiteral("Tunnel handshake not provoked: ") +
                lastLines(result.standardError));
    }
}

}  // namespace norvane
