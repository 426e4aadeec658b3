#pragma once

#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <stdexcept>

namespace devservice {

// A data file that cannot be used. The text names the file (when there is one) and the problem,
// e.g. "demo.json: products[2].server: unknown server \"xx\"".
class DataFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ServerEntry {
    QString key;
    QString name;
    QString tier;
    QJsonObject record;  // the element of the /api/servers list
    QString endpoint;    // "host:port" that clients dial
    quint16 listenPort = 0;
    QHostAddress subnet;  // tunnel addresses on this server: .1 is the server, clients follow
    int prefixLength = 0;
    QString dns;  // empty: the file-wide "tunnel.dns"
};

struct ProductEntry {
    qint64 id = 0;
    QJsonObject record;  // the element of the /api/products list
    QString configToken;
    QString defaultServerKey;  // what "/get-config/{token}" without a server key serves
    QStringList serverKeys;    // every server a configuration exists for
};

struct PlanEntry {
    QString planKey;
    QJsonObject record;           // the element of the /api/plans list
    QJsonObject productTemplate;  // product keys that a completed checkout starts from
};

struct AccountEntry {
    QString email;
    QByteArray passwordHash;
    bool passwordChanged = true;
    QList<qint64> productIds;
};

struct TunnelSettings {
    QString dns;  // empty: each server's own tunnel address
    QString allowedIps = QStringLiteral("0.0.0.0/0");
    int persistentKeepalive = 25;
};

// The parsed data file. Plain passwords ("password") are hashed while loading, so only hashes
// stay in memory; "password_hash" takes a ready crypto_pwhash_str hash.
struct ServiceData {
    QList<AccountEntry> accounts;
    QList<ServerEntry> servers;
    QList<ProductEntry> products;
    QList<PlanEntry> plans;
    TunnelSettings tunnel;

    // Throws DataFileError whose text starts with `path`.
    static ServiceData fromFile(const QString& path);
    // Throws DataFileError naming the offending element.
    static ServiceData fromJson(const QByteArray& json);

    // Builds a product from its data-file form (as in the "products" list). `where` names the
    // source in error texts. Throws DataFileError.
    ProductEntry buildProduct(const QJsonObject& source, const QString& where) const;

    const ServerEntry* server(const QString& key) const;
};

}  // namespace devservice
