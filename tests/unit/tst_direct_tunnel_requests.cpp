// What the helper's own tunnel asks of the system, read back from the bytes and texts it builds:
// routing-socket requests (link, addresses, routes, policy rules), WireGuard control-socket
// requests and answers, and the DNS entries, for full and split tunnels of either family.
#include "helper/direct_tunnel.h"
#include "helper/rtnetlink.h"
#include "helper/tunnel_dns.h"
#include "helper/wireguard_uapi.h"
#include "support/await_task.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <arpa/inet.h>
#include <linux/fib_rules.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>
#include <map>

Q_DECLARE_METATYPE(norvane::wireguard::TunnelConfig)

using namespace norvane;
using namespace norvane::wireguard;

namespace {

constexpr int kIndex = 7;
constexpr std::uint32_t kTable = 51821;

Key keyOf(std::uint8_t first) {
    Key key;
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(first + i);
    return key;
}

IpAddress ip(const char* text) {
    IpAddress address;
    address.v6 = std::strchr(text, ':') != nullptr;
    ::inet_pton(address.v6 ? AF_INET6 : AF_INET, text, address.bytes.data());
    return address;
}

IpNetwork net(const char* text) {
    const QByteArray whole(text);
    const int slash = whole.indexOf('/');
    return {ip(whole.left(slash).constData()), whole.mid(slash + 1).toInt()};
}

QString textOf(const void* bytes, bool v6) {
    char text[INET6_ADDRSTRLEN] = {};
    ::inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, text, sizeof text);
    return QString::fromLatin1(text);
}

// One request read back: its header, the family header's bytes and its top-level attributes.
struct Decoded {
    nlmsghdr header{};
    QByteArray family;
    std::map<int, QByteArray> attributes;

    std::uint32_t u32(int type) const {
        std::uint32_t value = 0;
        const QByteArray bytes = attributes.at(type);
        std::memcpy(&value, bytes.constData(), sizeof value);
        return value;
    }
    bool has(int type) const { return attributes.count(type) != 0; }
};

std::map<int, QByteArray> attributesIn(const QByteArray& bytes) {
    std::map<int, QByteArray> found;
    for (int at = 0; at + int(sizeof(rtattr)) <= bytes.size();) {
        rtattr attribute;
        std::memcpy(&attribute, bytes.constData() + at, sizeof attribute);
        if (attribute.rta_len < sizeof attribute || at + attribute.rta_len > bytes.size()) break;
        found[attribute.rta_type] =
            bytes.mid(at + RTA_LENGTH(0), attribute.rta_len - RTA_LENGTH(0));
        at += RTA_ALIGN(attribute.rta_len);
    }
    return found;
}

template <class FamilyHeader>
Decoded decode(const rtnetlink::Message& message) {
    const QByteArray bytes(reinterpret_cast<const char*>(message.bytes().data()),
                           qsizetype(message.bytes().size()));
    Decoded decoded;
    std::memcpy(&decoded.header, bytes.constData(), sizeof decoded.header);
    decoded.family = bytes.mid(NLMSG_HDRLEN, sizeof(FamilyHeader));
    decoded.attributes = attributesIn(bytes.mid(NLMSG_LENGTH(NLMSG_ALIGN(sizeof(FamilyHeader)))));
    return decoded;
}

template <class FamilyHeader>
FamilyHeader familyHeader(const Decoded& decoded) {
    FamilyHeader header;
    std::memcpy(&header, decoded.family.constData(), sizeof header);
    return header;
}

TunnelConfig config(std::vector<IpNetwork> addresses, std::vector<std::vector<IpNetwork>> peers) {
    TunnelConfig config;
    config.interfaceSection.privateKey = keyOf(0);
    config.interfaceSection.addresses = std::move(addresses);
    std::uint8_t key = 100;
    for (std::vector<IpNetwork>& allowed : peers) {
        PeerSection peer;
        peer.publicKey = keyOf(key++);
        peer.allowedIps = std::move(allowed);
        config.peers.push_back(std::move(peer));
    }
    return config;
}

// systemd-resolved's manager object as the tunnel sees it: records every call as
// "{member} {signature} {arguments}" and answers it.
class FakeResolved : public QDBusVirtualObject {
public:
    QStringList calls;

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        QStringList arguments;
        for (const QVariant& argument : message.arguments()) {
            if (argument.canConvert<QDBusArgument>()) {
                arguments << records(argument.value<QDBusArgument>());
            } else {
                arguments << argument.toString();
            }
        }
        calls << message.member() + ' ' + message.signature() + ' ' + arguments.join(' ');
        connection.send(message.createReply());
        return true;
    }

private:
    // a(iay) as "[family:address,...]", a(sb) as "[domain:flag,...]".
    static QString records(const QDBusArgument& argument) {
        QStringList items;
        argument.beginArray();
        while (!argument.atEnd()) {
            argument.beginStructure();
            if (argument.currentSignature().startsWith('i')) {
                int family = 0;
                QByteArray address;
                argument >> family >> address;
                items << QString::number(family) + ':' +
                             textOf(address.constData(), family == AF_INET6);
            } else {
                QString domain;
                bool routingOnly = false;
                argument >> domain >> routingOnly;
                items << domain + ':' + (routingOnly ? "1" : "0");
            }
            argument.endStructure();
        }
        argument.endArray();
        return '[' + items.join(',') + ']';
    }
};

}  // namespace

class DirectTunnelRequestsTest : public QObject {
    Q_OBJECT

private slots:
    void routing_data() {
        QTest::addColumn<TunnelConfig>("tunnel");
        QTest::addColumn<QStringList>("addresses");  // "{address}/{prefix}"
        QTest::addColumn<QStringList>("routes");     // "{network} table {table}"
        QTest::addColumn<QStringList>("rules");      // "{family} {kind} {priority}"

        QTest::newRow("full tunnel, IPv4 and IPv6")
            << config({net("198.51.100.2/32"), net("2001:db8:2::2/128")},
                      {{net("0.0.0.0/0"), net("::/0")}})
            << QStringList{"198.51.100.2/32", "2001:db8:2::2/128"}
            << QStringList{"0.0.0.0/0 table 51821", "::/0 table 51821"}
            << QStringList{"4 not-marked 32765", "4 main-without-default 32764",
                           "6 not-marked 32765", "6 main-without-default 32764"};
        QTest::newRow("full tunnel, IPv4 only, with a LAN route")
            << config({net("10.0.0.2/24")}, {{net("0.0.0.0/0"), net("192.0.2.0/24")}})
            << QStringList{"10.0.0.2/24"}
            << QStringList{"0.0.0.0/0 table 51821", "192.0.2.0/24 table 254"}
            << QStringList{"4 not-marked 32765", "4 main-without-default 32764"};
        QTest::newRow("full tunnel, IPv6 only")
            << config({net("2001:db8:2::2/64")}, {{net("::/0")}}) << QStringList{"2001:db8:2::2/64"}
            << QStringList{"::/0 table 51821"}
            << QStringList{"6 not-marked 32765", "6 main-without-default 32764"};
        QTest::newRow("split tunnel, two peers sharing a network")
            << config({net("10.0.0.2/32")}, {{net("10.0.0.0/24"), net("2001:db8:5::/48")},
                                             {net("10.0.0.0/24"), net("10.9.0.0/16")}})
            << QStringList{"10.0.0.2/32"}
            << QStringList{"10.0.0.0/24 table 254", "2001:db8:5::/48 table 254",
                           "10.9.0.0/16 table 254"}
            << QStringList{};
    }

    void routing() {
        QFETCH(TunnelConfig, tunnel);
        QFETCH(QStringList, addresses);
        QFETCH(QStringList, routes);
        QFETCH(QStringList, rules);

        QStringList seenAddresses;
        for (const rtnetlink::Message& request : rtnetlink::addressRequests(tunnel, kIndex)) {
            const Decoded decoded = decode<ifaddrmsg>(request);
            const auto header = familyHeader<ifaddrmsg>(decoded);
            QCOMPARE(decoded.header.nlmsg_type, RTM_NEWADDR);
            QCOMPARE(decoded.header.nlmsg_flags, NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL);
            QCOMPARE(header.ifa_index, std::uint32_t(kIndex));
            const bool v6 = header.ifa_family == AF_INET6;
            QCOMPARE(decoded.attributes.at(IFA_LOCAL), decoded.attributes.at(IFA_ADDRESS));
            QCOMPARE(decoded.attributes.at(IFA_LOCAL).size(), v6 ? 16 : 4);
            seenAddresses << textOf(decoded.attributes.at(IFA_LOCAL).constData(), v6) + '/' +
                                 QString::number(header.ifa_prefixlen);
        }
        QCOMPARE(seenAddresses, addresses);

        QStringList seenRoutes;
        for (const rtnetlink::Message& request : rtnetlink::routeRequests(tunnel, kIndex, kTable)) {
            const Decoded decoded = decode<rtmsg>(request);
            const auto header = familyHeader<rtmsg>(decoded);
            QCOMPARE(decoded.header.nlmsg_type, RTM_NEWROUTE);
            QCOMPARE(header.rtm_scope, RT_SCOPE_LINK);
            QCOMPARE(header.rtm_type, RTN_UNICAST);
            QCOMPARE(decoded.u32(RTA_OIF), std::uint32_t(kIndex));
            const bool v6 = header.rtm_family == AF_INET6;
            // A default route names no destination.
            QCOMPARE(decoded.has(RTA_DST), header.rtm_dst_len > 0);
            const QString destination = decoded.has(RTA_DST)
                                            ? textOf(decoded.attributes.at(RTA_DST).constData(), v6)
                                            : QString(v6 ? "::" : "0.0.0.0");
            seenRoutes << destination + '/' + QString::number(header.rtm_dst_len) + " table " +
                              QString::number(decoded.u32(RTA_TABLE));
        }
        QCOMPARE(seenRoutes, routes);

        QStringList seenRules;
        for (const rtnetlink::PolicyRule& rule : rtnetlink::policyRules(tunnel, kTable)) {
            const Decoded added = decode<fib_rule_hdr>(rtnetlink::addRule(rule));
            const Decoded deleted = decode<fib_rule_hdr>(rtnetlink::deleteRule(rule));
            QCOMPARE(added.header.nlmsg_type, RTM_NEWRULE);
            QCOMPARE(deleted.header.nlmsg_type, RTM_DELRULE);
            // Deleted by exactly what was added: same family header and attributes.
            QCOMPARE(deleted.family, added.family);
            QCOMPARE(deleted.attributes, added.attributes);
            const auto header = familyHeader<fib_rule_hdr>(added);
            QCOMPARE(header.action, FR_ACT_TO_TBL);
            const bool notMarked = (header.flags & FIB_RULE_INVERT) != 0;
            if (notMarked) {
                QCOMPARE(added.u32(FRA_FWMARK), kTable);
                QCOMPARE(added.u32(FRA_TABLE), kTable);
                QVERIFY(!added.has(FRA_SUPPRESS_PREFIXLEN));
            } else {
                QCOMPARE(added.u32(FRA_TABLE), std::uint32_t(RT_TABLE_MAIN));
                QCOMPARE(added.u32(FRA_SUPPRESS_PREFIXLEN), 0u);
                QVERIFY(!added.has(FRA_FWMARK));
            }
            seenRules << QString(header.family == AF_INET6 ? "6" : "4") +
                             (notMarked ? " not-marked " : " main-without-default ") +
                             QString::number(added.u32(FRA_PRIORITY));
        }
        QCOMPARE(seenRules, rules);
    }

    void linkRequests() {
        const Decoded created = decode<ifinfomsg>(rtnetlink::newWireGuardLink("nv0"));
        QCOMPARE(created.header.nlmsg_type, RTM_NEWLINK);
        QCOMPARE(created.header.nlmsg_flags, NLM_F_REQUEST | NLM_F_CREATE | NLM_F_EXCL);
        QCOMPARE(created.attributes.at(IFLA_IFNAME), QByteArray("nv0", 4));
        const auto info = attributesIn(created.attributes.at(IFLA_LINKINFO));
        QCOMPARE(info.at(IFLA_INFO_KIND), QByteArray("wireguard", 10));

        const Decoded up = decode<ifinfomsg>(rtnetlink::setLinkUp(kIndex, 1380));
        const auto upHeader = familyHeader<ifinfomsg>(up);
        QCOMPARE(upHeader.ifi_index, kIndex);
        QCOMPARE(upHeader.ifi_flags & IFF_UP, unsigned(IFF_UP));
        QCOMPARE(upHeader.ifi_change, unsigned(IFF_UP));
        QCOMPARE(up.u32(IFLA_MTU), 1380u);
        QVERIFY(!decode<ifinfomsg>(rtnetlink::setLinkUp(kIndex, std::nullopt)).has(IFLA_MTU));

        const Decoded deleted = decode<ifinfomsg>(rtnetlink::deleteLink(kIndex));
        QCOMPARE(deleted.header.nlmsg_type, RTM_DELLINK);
        QCOMPARE(familyHeader<ifinfomsg>(deleted).ifi_index, kIndex);
    }

    // The tables in use are read from a rule dump, whose messages have the layout of RTM_NEWRULE.
    void tablesOfARuleDump() {
        std::vector<std::uint8_t> dump;
        for (const rtnetlink::PolicyRule& rule :
             rtnetlink::policyRules(config({}, {{net("0.0.0.0/0")}}), 51820)) {
            const rtnetlink::Message message = rtnetlink::addRule(rule);
            dump.insert(dump.end(), message.bytes().begin(), message.bytes().end());
        }
        QCOMPARE(rtnetlink::ruleTables(dump), (std::vector<std::uint32_t>{51820, 254}));
        dump.resize(dump.size() - 3);  // a cut message is not read
        QCOMPARE(rtnetlink::ruleTables(dump), (std::vector<std::uint32_t>{51820}));
    }

    void controlRequests_data() {
        QTest::addColumn<TunnelConfig>("tunnel");
        QTest::addColumn<std::uint32_t>("fwmark");
        QTest::addColumn<QStringList>("endpoints");
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("setconf");

        const QString privateHex =
            "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
        const QString peerHex = "6465666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f80818283";
        const QString peerBase64 = "ZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXp7fH1+f4CBgoM=";
        const QString privateBase64 = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=";

        QTest::newRow("full tunnel: fwmark, both families")
            << config({net("198.51.100.2/32")}, {{net("0.0.0.0/0"), net("::/0")}})
            << std::uint32_t(51820) << QStringList{"192.0.2.10:51820"}
            << "set=1\nprivate_key=" + privateHex +
                   "\nfwmark=51820\nreplace_peers=true\npublic_key=" + peerHex +
                   "\nendpoint=192.0.2.10:51820\nreplace_allowed_ips=true\n"
                   "allowed_ip=0.0.0.0/0\nallowed_ip=::/0\n\n"
            << "[Interface]\nPrivateKey = " + privateBase64 +
                   "\nFwMark = 51820\n\n[Peer]\nPublicKey = " + peerBase64 +
                   "\nEndpoint = 192.0.2.10:51820\nAllowedIPs = 0.0.0.0/0, ::/0\n";

        TunnelConfig split = config({net("10.0.0.2/32")}, {{net("10.0.0.0/24")}, {}});
        split.interfaceSection.listenPort = 51000;
        split.peers[0].presharedKey = keyOf(200);
        split.peers[0].persistentKeepalive = 25;
        QTest::newRow("split tunnel: listen port, preshared key, keepalive, peer without endpoint")
            << split << std::uint32_t(0) << QStringList{"[2001:db8::1]:51820", ""}
            << "set=1\nprivate_key=" + privateHex +
                   "\nlisten_port=51000\nreplace_peers=true\npublic_key=" + peerHex +
                   "\npreshared_key="
                   "c8c9cacbcccdcecfd0d1d2d3d4d5d6d7d8d9dadbdcdddedfe0e1e2e3e4e5e6e7\n"
                   "endpoint=[2001:db8::1]:51820\npersistent_keepalive_interval=25\n"
                   "replace_allowed_ips=true\nallowed_ip=10.0.0.0/24\npublic_key="
                   "65666768696a6b6c6d6e6f707172737475767778797a7b7c7d7e7f8081828384\n"
                   "replace_allowed_ips=true\n\n"
            << "[Interface]\nPrivateKey = " + privateBase64 +
                   "\nListenPort = 51000\n\n[Peer]\nPublicKey = " + peerBase64 +
                   "\nPresharedKey = yMnKy8zNzs/Q0dLT1NXW19jZ2tvc3d7f4OHi4+Tl5uc=\n"
                   "Endpoint = [2001:db8::1]:51820\nPersistentKeepalive = 25\n"
                   "AllowedIPs = 10.0.0.0/24\n\n[Peer]\n"
                   "PublicKey = ZWZnaGlqa2xtbm9wcXJzdHV2d3h5ent8fX5/gIGCg4Q=\n";
    }

    void controlRequests() {
        QFETCH(TunnelConfig, tunnel);
        QFETCH(std::uint32_t, fwmark);
        QFETCH(QStringList, endpoints);
        QFETCH(QString, request);
        QFETCH(QString, setconf);
        std::vector<std::optional<std::string>> resolved;
        for (const QString& endpoint : endpoints) {
            resolved.push_back(endpoint.isEmpty() ? std::nullopt
                                                  : std::optional(endpoint.toStdString()));
        }
        QCOMPARE(QString::fromStdString(uapi::setRequest(tunnel, fwmark, resolved)), request);
        QCOMPARE(QString::fromStdString(uapi::setconfText(tunnel, fwmark, resolved)), setconf);
    }

    void endpointsAndKeepalive() {
        QCOMPARE(uapi::endpointText(ip("192.0.2.10"), 51820), std::string("192.0.2.10:51820"));
        QCOMPARE(uapi::endpointText(ip("2001:db8::1"), 1), std::string("[2001:db8::1]:1"));
        QCOMPARE(uapi::keepaliveRequest(keyOf(0), 25),
                 std::string("set=1\npublic_key="
                             "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f\n"
                             "persistent_keepalive_interval=25\n\n"));
    }

    void answers_data() {
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<bool>("readable");
        QTest::addColumn<int>("error");
        QTest::addColumn<QList<qint64>>("handshakes");

        QTest::newRow("set accepted") << QByteArray("errno=0\n\n") << true << 0 << QList<qint64>{};
        QTest::newRow("set refused") << QByteArray("errno=22\n\n") << true << 22 << QList<qint64>{};
        QTest::newRow("two peers, one shook hands")
            << QByteArray(
                   "private_key=00\nlisten_port=40000\npublic_key=aa\n"
                   "last_handshake_time_sec=1797230158\nlast_handshake_time_nsec=5\n"
                   "persistent_keepalive_interval=0\npublic_key=bb\n"
                   "last_handshake_time_sec=0\nerrno=0\n\n")
            << true << 0 << QList<qint64>{1797230158, 0};
        QTest::newRow("no errno") << QByteArray("public_key=aa\n\n") << false << 0
                                  << QList<qint64>{};
        QTest::newRow("cut before its line end")
            << QByteArray("errno=0") << false << 0 << QList<qint64>{};
        QTest::newRow("a number that is none")
            << QByteArray("public_key=aa\nlast_handshake_time_sec=12x\nerrno=0\n\n") << false << 0
            << QList<qint64>{};
        QTest::newRow("a line without a value")
            << QByteArray("garbage\nerrno=0\n\n") << false << 0 << QList<qint64>{};
    }

    void answers() {
        QFETCH(QByteArray, answer);
        QFETCH(bool, readable);
        QFETCH(int, error);
        QFETCH(QList<qint64>, handshakes);
        const std::optional<uapi::DeviceState> state = uapi::parseAnswer(answer.toStdString());
        QCOMPARE(state.has_value(), readable);
        if (!state) return;
        QCOMPARE(state->error, error);
        QList<qint64> seen;
        for (const uapi::DeviceState::Peer& peer : state->peers) {
            seen.append(peer.lastHandshakeSeconds);
        }
        QCOMPARE(seen, handshakes);
    }

    // The footprint a helper keeps in its state file comes back as it was, and nothing else is
    // read as one.
    void footprintText_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("readable");

        DirectTunnel::Footprint full;
        full.interfaceIndex = 12;
        full.rules = rtnetlink::policyRules(config({}, {{net("0.0.0.0/0"), net("::/0")}}), 51820);
        full.dns = {"nvft0", 0};
        QTest::newRow("full tunnel") << full.toText() << true;
        DirectTunnel::Footprint kernel;
        kernel.kernel = true;
        kernel.dns = {"", 9};
        QTest::newRow("kernel, resolved") << kernel.toText() << true;

        const QByteArray good =
            R"({"index":3,"kernel":false,"resolvconf":"nv0","resolvedLink":0,"rules":[)"
            R"({"kind":"not-marked","priority":32765,"table":51820,"v6":false}]})";
        QTest::newRow("written by hand") << good << true;
        QTest::newRow("another rule kind")
            << QByteArray(good).replace("not-marked", "blackhole") << false;
        QTest::newRow("a negative index") << QByteArray(good).replace(":3,", ":-3,") << false;
        QTest::newRow("a fraction") << QByteArray(good).replace(":3,", ":3.5,") << false;
        QTest::newRow("a table past 32 bits")
            << QByteArray(good).replace("51820", "4294967296") << false;
        QTest::newRow("a path for a name")
            << QByteArray(good).replace("\"nv0\"", "\"../x\"") << false;
        QTest::newRow("a key more")
            << QByteArray(good).replace("{\"index\"", "{\"x\":1,\"index\"") << false;
        QTest::newRow("a string for a flag")
            << QByteArray(good).replace("\"v6\":false", "\"v6\":\"no\"") << false;
        QTest::newRow("not JSON") << QByteArray("index=3") << false;
    }

    void footprintText() {
        QFETCH(QByteArray, text);
        QFETCH(bool, readable);
        const std::optional<DirectTunnel::Footprint> footprint =
            DirectTunnel::Footprint::fromText(text);
        QCOMPARE(footprint.has_value(), readable);
        if (footprint) {
            QCOMPARE(DirectTunnel::Footprint::fromText(footprint->toText()), footprint);
        }
    }

    // The tunnel's DNS through resolved's bus interface, on a private bus in the system bus's
    // place: the calls, their signatures and what they carry, and the revert that undoes them.
    void resolvedCalls() {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty()) QSKIP("needs dbus-daemon");
        QProcess daemon;
        daemon.start("dbus-daemon", {"--session", "--nofork", "--print-address=1"});
        QVERIFY(daemon.waitForReadyRead(10'000));
        const QByteArray address = daemon.readLine().trimmed();
        const auto end = qScopeGuard([&] {
            daemon.kill();
            daemon.waitForFinished();
        });
        // Before the first use of the system bus in this process.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address);
        QDBusConnection service =
            QDBusConnection::connectToBus(QString::fromLatin1(address), "fake-resolved");
        FakeResolved resolved;
        QVERIFY(service.registerVirtualObject("/org/freedesktop/resolve1", &resolved));
        QVERIFY(service.registerService("org.freedesktop.resolve1"));

        InterfaceSection section;
        section.dnsServers = {ip("198.51.100.1"), ip("2001:db8:2::1")};
        section.dnsSearchDomains = {"corp.example"};
        TunnelDns dns({true, QString()});
        test::awaitTask(dns.apply("nvft0", 17, section, true));
        QCOMPARE(dns.footprint(), (TunnelDns::Footprint{QString(), 17}));
        test::awaitTask(dns.remove());
        QCOMPARE(resolved.calls,
                 (QStringList{"SetLinkDNS ia(iay) 17 [2:198.51.100.1,10:2001:db8:2::1]",
                              "SetLinkDomains ia(sb) 17 [corp.example:0,~.:1]",
                              "SetLinkDefaultRoute ib 17 true", "RevertLink i 17"}));
        QDBusConnection::disconnectFromBus("fake-resolved");
    }

    void dns_data() {
        QTest::addColumn<QStringList>("servers");
        QTest::addColumn<QStringList>("domains");
        QTest::addColumn<bool>("fullTunnel");
        QTest::addColumn<QByteArray>("resolvconf");
        QTest::addColumn<QStringList>("resolved");  // "{domain} {routing only}"

        QTest::newRow("full tunnel, one server")
            << QStringList{"198.51.100.1"} << QStringList{} << true
            << QByteArray("nameserver 198.51.100.1\n") << QStringList{"~. 1"};
        QTest::newRow("full tunnel, both families and search domains")
            << QStringList{"198.51.100.1", "2001:db8:2::1"}
            << QStringList{"corp.example", "example.net"} << true
            << QByteArray(
                   "nameserver 198.51.100.1\nnameserver 2001:db8:2::1\n"
                   "search corp.example example.net\n")
            << QStringList{"corp.example 0", "example.net 0", "~. 1"};
        QTest::newRow("split tunnel: no routing domain")
            << QStringList{"10.0.0.53"} << QStringList{"corp.example"} << false
            << QByteArray("nameserver 10.0.0.53\nsearch corp.example\n")
            << QStringList{"corp.example 0"};
        QTest::newRow("search domains alone")
            << QStringList{} << QStringList{"corp.example"} << false
            << QByteArray("search corp.example\n") << QStringList{"corp.example 0"};
    }

    void dns() {
        QFETCH(QStringList, servers);
        QFETCH(QStringList, domains);
        QFETCH(bool, fullTunnel);
        QFETCH(QByteArray, resolvconf);
        QFETCH(QStringList, resolved);
        InterfaceSection section;
        for (const QString& server : servers) section.dnsServers.push_back(ip(qPrintable(server)));
        for (const QString& domain : domains)
            section.dnsSearchDomains.push_back(domain.toStdString());
        QCOMPARE(TunnelDns::resolvconfInput(section), resolvconf);
        QStringList seen;
        for (const auto& [domain, routingOnly] : TunnelDns::resolvedDomains(section, fullTunnel)) {
            seen << QString::fromStdString(domain) + (routingOnly ? " 1" : " 0");
        }
        QCOMPARE(seen, resolved);

        // Without resolved or resolvconf, only a configuration without DNS can be applied.
        const TunnelDns bare({false, QString()});
        QCOMPARE(bare.canApply(section), false);
        QCOMPARE(bare.canApply(InterfaceSection{}), true);
        QCOMPARE(TunnelDns({false, "/usr/sbin/resolvconf"}).canApply(section), true);
        QCOMPARE(TunnelDns({true, QString()}).canApply(section), true);
    }
};

QTEST_GUILESS_MAIN(DirectTunnelRequestsTest)
#include "tst_direct_tunnel_requests.moc"
