/*
 * Writes the kill switch's nft scripts as text from typed values: guardScript builds the
 * full-tunnel guard that replaces any earlier one in a single transaction, ruleScript adds the
 * kill switch's allow and block rules, and commandLine folds either onto one line. Every input is
 * checked first (requireTunnel, requireIpv4Address), so a bad value throws Error and no partial
 * script comes out. Addresses pass through plain() before they are written. attachedNetworks and
 * networkOf supply the local subnets the guard lets through, kept unique by masked network and
 * prefix.
 */
#include "helper/guard_script.h"

#include "core/errors.h"
#include "platform/rule_tool.h"

#include <QNetworkInterface>
#include <QRegularExpression>

#include <algorithm>

namespace norvane::guard {
namespace {

// attachedNetworks skips shorter prefixes; an IPv4 address with a /4 prefix would otherwise let a
// sixteenth of all IPv4 addresses through the guard.
constexpr int kShortestIpv4Prefix = 8;
constexpr int kShortestIpv6Prefix = 32;

// Interface names here have passed isInterfaceName and addresses come from QHostAddress::toString,
// so both are plain ASCII.
QByteArray text(const QString& value) { return value.toLatin1(); }

// The address as nft reads it: no scope, and an IPv4-mapped IPv6 address as the IPv4 address the
// kernel sends to.
QHostAddress plain(QHostAddress address) {
    bool mapped = false;
    const quint32 ipv4 = address.toIPv4Address(&mapped);
    if (mapped) return QHostAddress(ipv4);
    // A scope such as "%eth0" is text nft would not read as part of an address.
    address.setScopeId(QString());
    return address;
}

// Anything not IPv4 counts as "ip6"; requireTunnel has already refused endpoints of neither
// family.
QByteArray family(const QHostAddress& address) {
    return address.protocol() == QAbstractSocket::IPv4Protocol ? "ip" : "ip6";
}

QByteArray subnetText(const Subnet& subnet) {
    return text(subnet.network.toString()) + '/' + QByteArray::number(subnet.prefixLength);
}

void requireTunnel(const GuardedTunnel& tunnel) {
    if (!isInterfaceName(tunnel.interfaceName)) {
        throw Error(QStringLiteral("Not an interface name the helper gives"));
    }
    // Endpoints and ports are parallel lists paired by index, so their sizes must match before the
    // loop below indexes both.
    if (tunnel.endpoints.size() != tunnel.endpointPorts.size()) {
        throw Error(QStringLiteral("Every endpoint needs its port"));
    }
    for (int i = 0; i < tunnel.endpoints.size(); ++i) {
        // Checked after plain(), so an IPv4-mapped endpoint passes as IPv4.
        const QHostAddress address = plain(tunnel.endpoints[i]);
        if (address.isNull() || (address.protocol() != QAbstractSocket::IPv4Protocol &&
                                 address.protocol() != QAbstractSocket::IPv6Protocol)) {
            throw Error(QStringLiteral("An endpoint is not an IP address"));
        }
        if (tunnel.endpointPorts[i] == 0) throw Error(QStringLiteral("An endpoint has port 0"));
    }
}

// With policy drop, anything the rules that follow do not accept is dropped. The chain name also
// serves as the hook name.
QByteArray chainHead(const char* chain) {
    return QByteArray("\tchain ") + chain + " {\n\t\ttype filter hook " + chain +
           " priority filter; policy drop;\n";
}

}  // namespace

QList<Subnet> linkLocalNetworks() {
    return {{QHostAddress(QStringLiteral("169.254.0.0")), 16},
            {QHostAddress(QStringLiteral("224.0.0.0")), 24},
            {QHostAddress(QStringLiteral("fe80::")), 10},
            {QHostAddress(QStringLiteral("ff02::")), 16}};
}

QHostAddress networkOf(const QHostAddress& address, int prefixLength) {
    if (address.protocol() == QAbstractSocket::IPv4Protocol) {
        const int bits = std::clamp(prefixLength, 0, 32);
        const quint32 mask = bits == 0 ? 0 : ~quint32(0) << (32 - bits);
        return QHostAddress(address.toIPv4Address() & mask);
    }
    Q_IPV6ADDR bytes = address.toIPv6Address();
    const int bits = std::clamp(prefixLength, 0, 128);
    for (int i = 0; i < 16; ++i) {
        const int kept = std::clamp(bits - i * 8, 0, 8);
        // Each byte keeps its share of the prefix. For fe80::1 with 10, byte 0 keeps 8 bits
        // (0xff), byte 1 keeps 2 (0xff << 6 truncated to 0xc0), and later bytes become 0.
        bytes[i] &= quint8(kept == 0 ? 0 : 0xff << (8 - kept));
    }
    return QHostAddress(bytes);
}

QList<Subnet> attachedNetworks(int excludedIndex, const QString& excludedName) {
    QList<Subnet> networks;
    for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
        // A match on either the index or the name is enough to skip the tunnel's interface.
        if (interface.index() == excludedIndex || interface.name() == excludedName) continue;
        if (interface.flags().testFlag(QNetworkInterface::IsLoopBack) ||
            !interface.flags().testFlag(QNetworkInterface::IsUp)) {
            continue;
        }
        for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
            const QHostAddress address = plain(entry.ip());
            const bool ipv4 = address.protocol() == QAbstractSocket::IPv4Protocol;
            const int shortest = ipv4 ? kShortestIpv4Prefix : kShortestIpv6Prefix;
            // Link-local addresses are skipped here because linkLocalNetworks already covers them.
            if (entry.prefixLength() < shortest || address.isLinkLocal()) continue;
            const Subnet subnet{networkOf(address, entry.prefixLength()), entry.prefixLength()};
            // Two addresses in the same subnet give only one entry.
            if (!networks.contains(subnet)) networks.append(subnet);
        }
    }
    return networks;
}

bool isInterfaceName(const QString& name) {
    static const QRegularExpression form(QStringLiteral("^[A-Za-z0-9_.-]{1,15}$"));
    // "." and ".." consist only of allowed characters, so they are refused explicitly.
    return form.match(name).hasMatch() && name != QLatin1String(".") && name != QLatin1String("..");
}

QByteArray guardScript(const GuardedTunnel& tunnel, const QStringList& allowList,
                       const QList<Subnet>& attached) {
    // All validation runs before any text is built.
    requireTunnel(tunnel);
    for (const QString& address : allowList) requireIpv4Address(address);

    QByteArray rules;
    rules += "\t\toifname \"lo\" accept\n";
    rules += "\t\toifname \"" + text(tunnel.interfaceName) + "\" accept\n";
    for (int i = 0; i < tunnel.endpoints.size(); ++i) {
        const QHostAddress address = plain(tunnel.endpoints[i]);
        rules += "\t\t" + family(address) + " daddr " + text(address.toString()) + " udp dport " +
                 QByteArray::number(tunnel.endpointPorts[i]) + " accept\n";
    }
    for (const QString& address : allowList) rules += "\t\tip daddr " + text(address) + " accept\n";
    QList<Subnet> local = linkLocalNetworks();
    // Caller-given subnets are masked again, so host bits never reach nft, and duplicates of the
    // link-local entries or of each other are dropped.
    for (const Subnet& subnet : attached) {
        const Subnet network{networkOf(plain(subnet.network), subnet.prefixLength),
                             subnet.prefixLength};
        if (!local.contains(network)) local.append(network);
    }
    for (const Subnet& subnet : local) {
        rules += "\t\t" + family(subnet.network) + " daddr " + subnetText(subnet) + " accept\n";
    }
    // Accepts DHCPv4 client-to-server traffic (68 to 67), then DHCPv6 (546 to 547) and ICMPv6
    // discovery, so the link stays configured while the guard holds.
    rules += "\t\tudp sport 68 udp dport 67 accept\n";
    rules += "\t\tudp sport 546 udp dport 547 accept\n";
    rules +=
        "\t\ticmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert, "
        "mld-listener-report, mld2-listener-report } accept\n";

    const QByteArray table = QByteArray(kFamily) + ' ' + kGuardTable;
    // Made, then emptied, then filled in the same transaction: an earlier guard is replaced
    // without a moment in which none is in force.
    QByteArray script =
        "table " + table + " {}\ndelete table " + table + "\ntable " + table + " {\n";
    // Both chains, output and forward, get the same rules.
    for (const char* chain : kChains) script += chainHead(chain) + rules + "\t}\n";
    script += "}\n";
    return script;
}

QByteArray ruleScript(const QStringList& allowList) {
    for (const QString& address : allowList) requireIpv4Address(address);
    const QByteArray table = QByteArray(kFamily) + ' ' + kRuleTable;
    // "add" on a table or chain that already exists does not fail. The chains accept by policy;
    // only the block rule drops.
    QByteArray script = "add table " + table + "\n";
    for (const char* chain : kChains) {
        script += "add chain " + table + ' ' + chain + " { type filter hook " + chain +
                  " priority 0 ; policy accept ; }\n";
    }
    // Each "insert" goes to the top of its chain, so all allow rules end up above the block rule
    // appended afterwards. A later address lands above an earlier one.
    for (const QString& address : allowList) {
        for (const char* chain : kChains) {
            // The comment carries the rule's name, which lets either side find the rule again.
            script += "insert rule " + table + ' ' + chain + " ip daddr " + text(address) +
                      " accept comment \"" + text(allowRuleName(address)) + "\"\n";
        }
    }
    for (const char* chain : kChains) {
        script += "add rule " + table + ' ' + chain + " oifname != \"lo\" drop comment \"" +
                  kBlockRuleName + "\"\n";
    }
    return script;
}

// Example: "add table inet t\n\tadd chain inet t output\n" becomes "add table inet t ; add chain
// inet t output". Blank lines and indentation are dropped.
QString commandLine(const QByteArray& script) {
    QStringList lines;
    for (const QByteArray& line : script.split('\n')) {
        const QByteArray statement = line.trimmed();
        if (!statement.isEmpty()) lines.append(QString::fromLatin1(statement));
    }
    return lines.join(QLatin1String(" ; "));
}

}  // namespace norvane::guard
