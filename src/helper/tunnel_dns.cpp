/*
 * Hands the tunnel's DNS settings to systemd-resolved over the system bus or, where resolved is
 * absent, to resolvconf through a child process, and takes them back. apply() turns the
 * configuration into plain records and a resolvconf text up front, and applyPrepared() sends them.
 * Each path records what it is about to touch, in resolvedLink_ or resolvconfEntry_, before
 * touching it. remove() reads and clears those two fields, so it undoes only what an apply()
 * began. The D-Bus record types are registered once, on the first apply that goes through
 * resolved.
 */
#include "helper/tunnel_dns.h"

#include "core/errors.h"
#include "core/log.h"
#include "helper/child_process.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QFile>

#include <QCoroDBusPendingCall>

#include <arpa/inet.h>

namespace norvane {
namespace {

// resolved's (family, address bytes) and (domain, routing only) records.
struct ResolvedAddress {
    qint32 family = 0;
    // The raw address: 4 bytes for AF_INET, 16 for AF_INET6, copied from IpAddress::bytes in
    // apply().
    QByteArray address;
};
struct ResolvedDomain {
    QString domain;
    // True marks a routing-only domain; resolvedDomains() sets it only for "~.".
    bool routingOnly = false;
};

}  // namespace
}  // namespace norvane

// Lets the records and their lists travel inside a QVariant, which is how applyPrepared() appends
// them to a bus message.
Q_DECLARE_METATYPE(norvane::ResolvedAddress)
Q_DECLARE_METATYPE(norvane::ResolvedDomain)

namespace norvane {
namespace {

// Each record is marshalled as one D-Bus structure with its fields in declaration order, (iay) for
// an address and (sb) for a domain; the matching >> operators read the same layout back.
QDBusArgument& operator<<(QDBusArgument& argument, const ResolvedAddress& value) {
    argument.beginStructure();
    argument << value.family << value.address;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, ResolvedAddress& value) {
    argument.beginStructure();
    argument >> value.family >> value.address;
    argument.endStructure();
    return argument;
}
QDBusArgument& operator<<(QDBusArgument& argument, const ResolvedDomain& value) {
    argument.beginStructure();
    argument << value.domain << value.routingOnly;
    argument.endStructure();
    return argument;
}
const QDBusArgument& operator>>(const QDBusArgument& argument, ResolvedDomain& value) {
    argument.beginStructure();
    argument >> value.domain >> value.routingOnly;
    argument.endStructure();
    return argument;
}

// The longest a resolvconf run may take, both when adding the entry and when deleting it.
constexpr std::chrono::seconds kResolvconfDeadline{15};

QDBusMessage resolvedCall(const QString& method) {
    return QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.resolve1"), QStringLiteral("/org/freedesktop/resolve1"),
        QStringLiteral("org.freedesktop.resolve1.Manager"), method);
}

// Takes the message by value, so it lives in the coroutine frame across the await. A refusal is
// logged with the method name and resolved's error, and the caller gets only a fixed text.
QCoro::Task<> callResolved(QDBusMessage message) {
    const QDBusMessage reply = co_await QDBusConnection::systemBus().asyncCall(message);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        logLine(QStringLiteral("systemd-resolved refused %1: %2 %3")
                    .arg(message.member(), reply.errorName(), reply.errorMessage()));
        throw clientError(QStringLiteral("Setting the tunnel's DNS servers failed"));
    }
}

}  // namespace

TunnelDns::Tools TunnelDns::systemTools() {
    Tools tools;
    // Only the socket file's presence is checked; the bus itself is not asked.
    tools.resolved = QFile::exists(QStringLiteral("/run/systemd/resolve/io.systemd.Resolve"));
    // The first existing path wins, in this order; if none exists, resolvconf stays empty.
    for (const char* path : {"/usr/sbin/resolvconf", "/sbin/resolvconf", "/usr/bin/resolvconf"}) {
        if (QFile::exists(QLatin1String(path))) {
            tools.resolvconf = QLatin1String(path);
            break;
        }
    }
    return tools;
}

bool TunnelDns::canApply(const wireguard::InterfaceSection& config) const {
    const bool hasDns = !config.dnsServers.empty() || !config.dnsSearchDomains.empty();
    // Example: one DNS server on a system with neither tool gives false; the same system with no
    // servers and no domains gives true.
    return !hasDns || tools_.resolved || !tools_.resolvconf.isEmpty();
}

QByteArray TunnelDns::resolvconfInput(const wireguard::InterfaceSection& config) {
    std::string text;
    for (const wireguard::IpAddress& server : config.dnsServers) {
        text += "nameserver " + server.text() + "\n";
    }
    if (!config.dnsSearchDomains.empty()) {
        text += "search";
        for (const std::string& domain : config.dnsSearchDomains) text += " " + domain;
        text += "\n";
    }
    return QByteArray::fromStdString(text);
}

std::vector<std::pair<std::string, bool>> TunnelDns::resolvedDomains(
    const wireguard::InterfaceSection& config, bool fullTunnel) {
    std::vector<std::pair<std::string, bool>> domains;
    for (const std::string& domain : config.dnsSearchDomains) domains.emplace_back(domain, false);
    if (fullTunnel) domains.emplace_back("~.", true);
    return domains;
}

struct TunnelDns::Prepared {
    QByteArray resolvconfInput;
    QList<ResolvedAddress> servers;
    QList<ResolvedDomain> domains;
    bool fullTunnel = false;
};

QCoro::Task<> TunnelDns::apply(QString interfaceName, int index,
                               const wireguard::InterfaceSection& config, bool fullTunnel) {
    // apply() never suspends: it reads config now and hands a self-contained copy to the
    // coroutine, so the caller's reference need not outlive the returned task.
    auto prepared = std::make_shared<Prepared>();
    prepared->fullTunnel = fullTunnel;
    // Left empty when there is no DNS; applyPrepared() takes that emptiness as its signal to
    // return at once, whichever tool is present.
    if (!config.dnsServers.empty() || !config.dnsSearchDomains.empty()) {
        prepared->resolvconfInput = resolvconfInput(config);
    }
    // Each server becomes (family, bytes), taking 16 bytes for IPv6 and 4 for IPv4 from the start
    // of its byte array.
    for (const wireguard::IpAddress& server : config.dnsServers) {
        prepared->servers.append(
            {server.v6 ? AF_INET6 : AF_INET,
             QByteArray(reinterpret_cast<const char*>(server.bytes.data()), server.v6 ? 16 : 4)});
    }
    for (const auto& [domain, routingOnly] : resolvedDomains(config, fullTunnel)) {
        prepared->domains.append({QString::fromStdString(domain), routingOnly});
    }
    return applyPrepared(std::move(interfaceName), index, std::move(prepared));
}

QCoro::Task<> TunnelDns::applyPrepared(QString interfaceName, int index,
                                       std::shared_ptr<Prepared> dns) {
    if (dns->resolvconfInput.isEmpty()) co_return;
    if (tools_.resolved) {
        // The static initialiser runs once per process, so the record types are known to Qt's
        // D-Bus type system before the first message carries them.
        static const bool registered = [] {
            qDBusRegisterMetaType<ResolvedAddress>();
            qDBusRegisterMetaType<QList<ResolvedAddress>>();
            qDBusRegisterMetaType<ResolvedDomain>();
            qDBusRegisterMetaType<QList<ResolvedDomain>>();
            return true;
        }();
        Q_UNUSED(registered);
        // Recorded before the first call, so remove() reverts the link even when a later call
        // fails and this coroutine throws.
        resolvedLink_ = index;
        QDBusMessage servers = resolvedCall(QStringLiteral("SetLinkDNS"));
        servers << qint32(index) << QVariant::fromValue(dns->servers);
        // The calls run one after another, and a refusal throws and skips the rest: a refused
        // SetLinkDNS leaves the domains and the default route unset.
        co_await callResolved(servers);
        QDBusMessage domains = resolvedCall(QStringLiteral("SetLinkDomains"));
        domains << qint32(index) << QVariant::fromValue(dns->domains);
        co_await callResolved(domains);
        if (dns->fullTunnel) {
            QDBusMessage route = resolvedCall(QStringLiteral("SetLinkDefaultRoute"));
            route << qint32(index) << true;
            co_await callResolved(route);
        }
        co_return;
    }
    if (tools_.resolvconf.isEmpty()) {
        throw clientError(
            QStringLiteral("The tunnel configuration sets DNS servers, but this system has neither "
                           "systemd-resolved nor resolvconf to apply them"));
    }
    // "-m 0": before the other links' servers; "-x": the tunnel's servers alone answer.
    resolvconfEntry_ = interfaceName;
    // Named first: GCC 12 mishandles a braced list inside a co_await.
    const QStringList arguments{QStringLiteral("-a"), interfaceName, QStringLiteral("-m"),
                                QStringLiteral("0"), QStringLiteral("-x")};
    // The resolvconf text goes to the child's standard input. A non-zero exit is logged with its
    // trimmed standard error and turned into the fixed text.
    const ChildResult result =
        co_await runChild(tools_.resolvconf, arguments, dns->resolvconfInput, kResolvconfDeadline);
    if (result.exitCode != 0) {
        logLine(QStringLiteral("resolvconf -a failed (exit %1): %2")
                    .arg(result.exitCode)
                    .arg(QString::fromUtf8(result.standardError).trimmed()));
        throw clientError(QStringLiteral("Setting the tunnel's DNS servers failed"));
    }
}

QCoro::Task<> TunnelDns::remove() {
    if (resolvedLink_ != 0) {
        // resolved forgets a link that is gone by itself; for one still there, revert it.
        QDBusMessage revert = resolvedCall(QStringLiteral("RevertLink"));
        revert << qint32(resolvedLink_);
        // Cleared before the await, so a second remove() during this wait does not revert the link
        // again. A refusal is only logged, never thrown.
        resolvedLink_ = 0;
        const QDBusMessage reply = co_await QDBusConnection::systemBus().asyncCall(revert);
        if (reply.type() == QDBusMessage::ErrorMessage) {
            logLine(QStringLiteral("systemd-resolved did not revert the tunnel's link: ") +
                    reply.errorName());
        }
    }
    if (!resolvconfEntry_.isEmpty()) {
        // Copied first because the arguments still need the name after the field is cleared.
        const QString entry = resolvconfEntry_;
        resolvconfEntry_.clear();
        const QStringList arguments{QStringLiteral("-d"), entry, QStringLiteral("-f")};
        const ChildResult result =
            co_await runChild(tools_.resolvconf, arguments, QByteArray(), kResolvconfDeadline);
        // A failed deletion is only logged; remove() goes on as if it had worked.
        if (result.exitCode != 0) {
            logLine(QStringLiteral("resolvconf -d failed (exit %1): %2")
                        .arg(result.exitCode)
                        .arg(QString::fromUtf8(result.standardError).trimmed()));
        }
    }
}

}  // namespace norvane
