#pragma once

#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

#include "crypto_helpers.h"
#include "service_data.h"

namespace devservice {

// The WireGuard side of the service: a key pair per server and, per product and server, a client
// key pair with its own tunnel address. Keys live only in memory and change at every start, so a
// lab configures its servers from peers() after the service has started.
class TunnelRegistry {
public:
    TunnelRegistry(const QList<ServerEntry>& servers, const TunnelSettings& settings);

    // Gives the product a client peer on each of its servers. Throws std::runtime_error when a
    // server's tunnel subnet has no address left.
    void addProduct(const ProductEntry& product);

    // The client configuration for a product's token on one of its servers, or nothing when that
    // pair has no peer.
    std::optional<QString> configText(const QString& configToken, const QString& serverKey) const;

    // Per server key: the server's keys, listen port, tunnel address and client peers.
    QJsonObject peers() const;

private:
    struct ClientPeer {
        qint64 productId = 0;
        WireGuardKeyPair keys;
        QHostAddress address;
    };
    struct ServerTunnel {
        ServerEntry server;
        WireGuardKeyPair keys;
        QHostAddress address;
        quint32 nextHost = 0;
        quint32 lastHost = 0;
        QHash<QString, ClientPeer> clients;  // by configuration token
        QList<QString> order;                // tokens in the order peers were added
    };

    QString dnsFor(const ServerTunnel& tunnel) const;

    TunnelSettings m_settings;
    QList<ServerTunnel> m_servers;
};

}  // namespace devservice
