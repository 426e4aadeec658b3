/*
 * Holds the in-memory WireGuard state. The constructor gives each server a key pair, a tunnel
 * address and a range of client addresses, and addProduct hands each product a peer with the next
 * free address on every server it lists. configText and peers read that state back as a client
 * configuration text and as a JSON description of all servers. Addresses are taken in increasing
 * order and never reused, and a token already present on a server is skipped, so adding the same
 * product twice changes nothing.
 */
#include "tunnel_registry.h"

#include <QJsonArray>
#include <stdexcept>

namespace devservice {

TunnelRegistry::TunnelRegistry(const QList<ServerEntry>& servers, const TunnelSettings& settings)
    : m_settings(settings) {
    for (const ServerEntry& server : servers) {
        ServerTunnel tunnel;
        tunnel.server = server;
        tunnel.keys = generateWireGuardKeyPair();
        const quint32 mask = ~quint32(0) << (32 - server.prefixLength);
        const quint32 network = server.subnet.toIPv4Address() & mask;
        const quint32 broadcast = network | ~mask;
        // .1 is the server; the network and broadcast addresses are never handed out.
        tunnel.address = QHostAddress(network + 1);
        tunnel.nextHost = network + 2;
        tunnel.lastHost = broadcast - 1;
        m_servers.append(tunnel);
    }
}

void TunnelRegistry::addProduct(const ProductEntry& product) {
    // Products without a token get no peer anywhere, since configurations are looked up by token.
    if (product.configToken.isEmpty()) {
        return;
    }
    for (ServerTunnel& tunnel : m_servers) {
        if (!product.serverKeys.contains(tunnel.server.key) ||
            tunnel.clients.contains(product.configToken)) {
            continue;
        }
        // nextHost only grows, so a /30 serves a single client; the check runs before the insert,
        // so no address past lastHost is handed out.
        if (tunnel.nextHost > tunnel.lastHost) {
            throw std::runtime_error(QStringLiteral("no tunnel address left on server \"%1\"")
                                         .arg(tunnel.server.key)
                                         .toStdString());
        }
        tunnel.clients.insert(
            product.configToken,
            ClientPeer{product.id, generateWireGuardKeyPair(), QHostAddress(tunnel.nextHost++)});
        // order records insertion so that peers() lists clients in a stable order, which the hash
        // does not give.
        tunnel.order.append(product.configToken);
    }
}

// DNS comes from the server's own setting first, then the file-wide tunnel.dns, then the server's
// tunnel address.
QString TunnelRegistry::dnsFor(const ServerTunnel& tunnel) const {
    if (!tunnel.server.dns.isEmpty()) {
        return tunnel.server.dns;
    }
    if (!m_settings.dns.isEmpty()) {
        return m_settings.dns;
    }
    return tunnel.address.toString();
}

std::optional<QString> TunnelRegistry::configText(const QString& configToken,
                                                  const QString& serverKey) const {
    for (const ServerTunnel& tunnel : m_servers) {
        if (tunnel.server.key != serverKey) {
            continue;
        }
        // Nothing is returned both for an unknown server key and for a token with no peer on that
        // server.
        const auto client = tunnel.clients.constFind(configToken);
        if (client == tunnel.clients.cend()) {
            return std::nullopt;
        }
        // The client uses its own address as a /32; the peer is the server's public key and
        // endpoint, with AllowedIPs and the keepalive taken from the file-wide settings.
        return QStringLiteral(
                   "[Interface]\n"
                   "PrivateKey = %1\n"
                   "Address = %2/32\n"
                   "DNS = %3\n"
                   "\n"
                   "[Peer]\n"
                   "PublicKey = %4\n"
                   "Endpoint = %5\n"
                   "AllowedIPs = %6\n"
                   "PersistentKeepalive = %7\n")
            .arg(client->keys.privateKey, client->address.toString(), dnsFor(tunnel),
                 tunnel.keys.publicKey, tunnel.server.endpoint, m_settings.allowedIps,
                 QString::number(m_settings.persistentKeepalive));
    }
    return std::nullopt;
}

QJsonObject TunnelRegistry::peers() const {
    QJsonObject servers;
    for (const ServerTunnel& tunnel : m_servers) {
        QJsonArray clients;
        for (const QString& token : tunnel.order) {
            const ClientPeer& client = tunnel.clients[token];
            clients.append(QJsonObject{
                {QStringLiteral("product_id"), client.productId},
                {QStringLiteral("public_key"), client.keys.publicKey},
                {QStringLiteral("address"), client.address.toString()},
                {QStringLiteral("allowed_ips"), client.address.toString() + QStringLiteral("/32")},
            });
        }
        servers[tunnel.server.key] = QJsonObject{
            {QStringLiteral("endpoint"), tunnel.server.endpoint},
            {QStringLiteral("listen_port"), tunnel.server.listenPort},
            {QStringLiteral("private_key"), tunnel.keys.privateKey},
            {QStringLiteral("public_key"), tunnel.keys.publicKey},
            {QStringLiteral("address"), QStringLiteral("%1/%2")
                                            .arg(tunnel.address.toString())
                                            .arg(tunnel.server.prefixLength)},
            {QStringLiteral("peers"), clients},
        };
    }
    return QJsonObject{{QStringLiteral("servers"), servers}};
}

}  // namespace devservice
