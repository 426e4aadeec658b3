/*
 * Turns a JSON data file into a ServiceData value, checking every field it reads and throwing
 * DataFileError with a dotted path such as products[2].server that names the bad element. fromFile
 * reads the file and puts its path in front of any error, while fromJson reads the tunnel settings
 * and then the servers, products, plans and accounts in that order. That order matters because
 * products look servers up through server(), plans build a probe product, and accounts refer to
 * product ids. The anonymous helpers each read one key, treat a missing or null value as absent
 * where that is allowed, and stop at the first problem. buildProduct applies the same checks to
 * listed products and to plan templates.
 */
#include "service_data.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include "crypto_helpers.h"

namespace devservice {

namespace {

// Stops parsing at the first problem; the message joins the place and the problem with a colon,
// e.g. "accounts[0].email: is missing or empty".
[[noreturn]] void fail(const QString& where, const QString& problem) {
    throw DataFileError((where + QStringLiteral(": ") + problem).toStdString());
}

// Appends a key to a location, so "servers[1]" and "key" give "servers[1].key".
QString field(const QString& where, const char* key) {
    return where + QLatin1Char('.') + QLatin1String(key);
}

// Both a missing key and an explicit JSON null count as absent for optional fields.
bool isAbsent(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

// Absent values come back as an empty text, so callers cannot tell absent from ""; any other
// non-text type is an error.
QString optionalString(const QJsonObject& object, const char* key, const QString& where) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (isAbsent(value)) {
        return {};
    }
    if (!value.isString()) {
        fail(field(where, key), QStringLiteral("must be a text"));
    }
    return value.toString();
}

// An empty text is rejected the same way as a missing key.
QString requiredString(const QJsonObject& object, const char* key, const QString& where) {
    const QString text = optionalString(object, key, where);
    if (text.isEmpty()) {
        fail(field(where, key), QStringLiteral("is missing or empty"));
    }
    return text;
}

// A JSON number passes only when it has no fractional part: 3 comes back unchanged through
// toInteger, while 3.5 does not and fails the comparison; non-numbers fail on isDouble.
bool isInteger(const QJsonValue& value) {
    return value.isDouble() && value.toDouble() == static_cast<double>(value.toInteger());
}

// Unlike optionalString, a missing or null value is an error here, since neither passes isInteger.
qint64 requiredInteger(const QJsonObject& object, const char* key, const QString& where) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!isInteger(value)) {
        fail(field(where, key), QStringLiteral("must be an integer"));
    }
    return value.toInteger();
}

// Checks only the type of a present value, through the given QJsonValue predicate; absent or null
// passes, and the caller reads the value itself.
void expectType(const QJsonObject& object, const char* key, const QString& where,
                bool (QJsonValue::*test)() const, const QString& typeName) {
    const QJsonValue value = object.value(QLatin1String(key));
    if (!isAbsent(value) && !(value.*test)()) {
        fail(field(where, key), QStringLiteral("must be %1").arg(typeName));
    }
}

// An absent key gives an empty array, so loops over the result simply do nothing.
QJsonArray optionalArray(const QJsonObject& object, const char* key, const QString& where) {
    expectType(object, key, where, &QJsonValue::isArray, QStringLiteral("a list"));
    return object.value(QLatin1String(key)).toArray();
}

QJsonObject element(const QJsonValue& value, const QString& where) {
    if (!value.isObject()) {
        fail(where, QStringLiteral("must be an object"));
    }
    return value.toObject();
}

// Builds the location of a list element, e.g. "plans" and 3 give "plans[3]".
QString indexed(const char* list, qsizetype index) {
    return QStringLiteral("%1[%2]").arg(QLatin1String(list)).arg(index);
}

// Tokens and keys travel unescaped in paths and query strings, so they stay URL-safe.
bool isUrlSafe(const QString& text) {
    // Static, so the pattern is compiled once; the anchors force the whole text to match, and the
    // + rejects an empty text.
    static const QRegularExpression kUrlSafe(QStringLiteral("^[A-Za-z0-9._~-]+$"));
    return kUrlSafe.match(text).hasMatch();
}

// Reads one server element: the key must be usable in URLs, tier defaults to "standard", and the
// endpoint's port becomes listenPort.
ServerEntry parseServer(const QJsonObject& source, const QString& where) {
    ServerEntry server;
    server.key = requiredString(source, "key", where);
    if (!isUrlSafe(server.key)) {
        fail(field(where, "key"), QStringLiteral("may hold only letters, digits and . _ ~ -"));
    }
    server.name = requiredString(source, "name", where);
    server.tier = optionalString(source, "tier", where);
    if (server.tier.isEmpty()) {
        server.tier = QStringLiteral("standard");
    }
    server.endpoint = requiredString(source, "endpoint", where);
    // The port is taken after the last colon, so "host:51820" gives 51820; a text without a colon,
    // or one that starts with it, leaves portOk false and fails.
    const qsizetype colon = server.endpoint.lastIndexOf(QLatin1Char(':'));
    bool portOk = false;
    const uint port = colon > 0 ? server.endpoint.mid(colon + 1).toUInt(&portOk) : 0;
    if (!portOk || port == 0 || port > 65535) {
        fail(field(where, "endpoint"), QStringLiteral("must be host:port"));
    }
    server.listenPort = static_cast<quint16>(port);

    const QString subnetText = requiredString(source, "tunnel_subnet", where);
    const auto [address, prefix] = QHostAddress::parseSubnet(subnetText);
    // An unparsable subnet gives a non-IPv4 address and fails here. The 30-bit limit leaves
    // TunnelRegistry room for the network address, the server at .1, at least one client and the
    // broadcast address; a /30 holds exactly those four.
    if (address.protocol() != QAbstractSocket::IPv4Protocol || prefix > 30) {
        fail(field(where, "tunnel_subnet"),
             QStringLiteral("must be an IPv4 network with a prefix of at most 30 bits"));
    }
    server.subnet = address;
    server.prefixLength = prefix;
    server.dns = optionalString(source, "dns", where);

    // Tunnel internals stay out of the public server list.
    server.record = source;
    server.record.remove(QStringLiteral("tunnel_subnet"));
    server.record.remove(QStringLiteral("dns"));
    // The defaulted tier is written back so the listed record always carries one, while endpoint
    // and every other key pass through unchanged.
    server.record[QStringLiteral("tier")] = server.tier;
    return server;
}

// Reads one account: a ready hash wins over a plain password when both are given, and one of the
// two is required.
AccountEntry parseAccount(const QJsonObject& source, const QString& where) {
    AccountEntry account;
    account.email = requiredString(source, "email", where);
    const QString hash = optionalString(source, "password_hash", where);
    const QString plain = optionalString(source, "password", where);
    if (!hash.isEmpty()) {
        // Only the "$argon2" prefix is checked; the rest of the hash text is stored as given.
        if (!hash.startsWith(QLatin1String("$argon2"))) {
            fail(field(where, "password_hash"), QStringLiteral("is not a crypto_pwhash_str hash"));
        }
        account.passwordHash = hash.toLatin1();
    } else if (!plain.isEmpty()) {
        account.passwordHash = hashPassword(plain);
    } else {
        fail(where, QStringLiteral("needs \"password_hash\" or \"password\""));
    }
    expectType(source, "password_changed", where, &QJsonValue::isBool, QStringLiteral("a boolean"));
    // After the type check the value is a boolean or absent; absent or null gives the default
    // true.
    account.passwordChanged = source.value(QLatin1String("password_changed")).toBool(true);
    const QJsonArray ids = optionalArray(source, "products", where);
    // Ids are only checked to be integers here; fromJson later checks that each one names a listed
    // product.
    for (qsizetype i = 0; i < ids.size(); ++i) {
        if (!isInteger(ids[i])) {
            fail(QStringLiteral("%1.products[%2]").arg(where).arg(i),
                 QStringLiteral("must be a product id"));
        }
        account.productIds.append(ids[i].toInteger());
    }
    return account;
}

}  // namespace

// Linear search by exact key. The pointer points into the servers list and stays valid only until
// that list is changed.
const ServerEntry* ServiceData::server(const QString& key) const {
    for (const ServerEntry& entry : servers) {
        if (entry.key == key) {
            return &entry;
        }
    }
    return nullptr;
}

ProductEntry ServiceData::buildProduct(const QJsonObject& source, const QString& where) const {
    ProductEntry product;
    product.record = source;
    product.id = requiredInteger(source, "id", where);
    product.configToken = optionalString(source, "config_token", where);
    if (!product.configToken.isEmpty() && !isUrlSafe(product.configToken)) {
        fail(field(where, "config_token"),
             QStringLiteral("may hold only letters, digits and . _ ~ -"));
    }
    // The result is discarded: these keys are only checked to be text when present, and they stay
    // in the record as given.
    for (const char* key : {"type", "product_type", "server_name", "expiry_date"}) {
        optionalString(source, key, where);
    }
    expectType(source, "is_active", where, &QJsonValue::isBool, QStringLiteral("a boolean"));
    expectType(source, "days_remaining", where, &QJsonValue::isDouble, QStringLiteral("a number"));

    // A named default server must already be in servers, which is why fromJson parses servers
    // before any product.
    const QString defaultServer = optionalString(source, "server", where);
    if (!defaultServer.isEmpty() && server(defaultServer) == nullptr) {
        fail(field(where, "server"), QStringLiteral("unknown server \"%1\"").arg(defaultServer));
    }

    // A text names a known server and becomes a full entry; an object is sent as it stands (odd
    // entries are useful in client tests) and gets a configuration only if it names a server.
    const QJsonValue listed = source.value(QLatin1String("available_servers"));
    if (listed.isArray()) {
        const QJsonArray entries = listed.toArray();
        QJsonArray expanded;
        for (qsizetype i = 0; i < entries.size(); ++i) {
            const QString at = QStringLiteral("%1.available_servers[%2]").arg(where).arg(i);
            QString key;
            if (entries[i].isString()) {
                key = entries[i].toString();
                const ServerEntry* known = server(key);
                if (known == nullptr) {
                    fail(at, QStringLiteral("unknown server \"%1\"").arg(key));
                }
                // A text entry is replaced in the record by an object built from the known server,
                // so clients see its key, name and tier.
                expanded.append(QJsonObject{{QStringLiteral("server_key"), known->key},
                                            {QStringLiteral("server_name"), known->name},
                                            {QStringLiteral("tier"), known->tier}});
            } else {
                const QJsonObject entry = element(entries[i], at);
                expanded.append(entry);
                // A missing or non-text server_key reads as an empty text, which matches no
                // server, so the entry stays in the record but gets no configuration.
                key = entry.value(QLatin1String("server_key")).toString();
                if (server(key) == nullptr) {
                    continue;
                }
            }
            // Duplicates keep their first position; listing a server twice adds no second
            // configuration.
            if (!product.serverKeys.contains(key)) {
                product.serverKeys.append(key);
            }
        }
        product.record[QStringLiteral("available_servers")] = expanded;
    } else if (!isAbsent(listed)) {
        fail(field(where, "available_servers"), QStringLiteral("must be a list"));
    }

    // Example: with servers a and b known, "server": "b" and available_servers ["a",
    // {"server_key": "zz"}], the loop gives serverKeys ["a"]; the prepend below then makes it
    // ["b", "a"], and "b" is the default.
    product.defaultServerKey = defaultServer;
    if (product.defaultServerKey.isEmpty() && !product.serverKeys.isEmpty()) {
        product.defaultServerKey = product.serverKeys.first();
    }
    if (!defaultServer.isEmpty() && !product.serverKeys.contains(defaultServer)) {
        product.serverKeys.prepend(defaultServer);
    }
    // A token with no server would have no configuration to serve, so it is rejected.
    if (!product.configToken.isEmpty() && product.defaultServerKey.isEmpty()) {
        fail(where, QStringLiteral("has a config_token but neither \"server\" nor a known entry in "
                                   "\"available_servers\""));
    }

    // Relative expiry keeps the demo meaningful whatever the date: an expiry a few days ahead
    // shows the warning, one in the past shows the renewal button.
    const QJsonValue relative = source.value(QLatin1String("expires_in_days"));
    // Only a missing key is skipped; an explicit null is not an integer and fails.
    if (!relative.isUndefined()) {
        if (!isInteger(relative)) {
            fail(field(where, "expires_in_days"), QStringLiteral("must be an integer"));
        }
        const qint64 days = relative.toInteger();
        const QDateTime expiry = QDateTime::currentDateTimeUtc().addDays(days);
        product.record.remove(QStringLiteral("expires_in_days"));
        product.record[QStringLiteral("expiry_date")] =
            expiry.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
        // Any expiry_date or days_remaining in the source is overwritten. A negative offset puts
        // the expiry in the past and clamps the count: -3 gives a date three days ago and
        // days_remaining 0.
        product.record[QStringLiteral("days_remaining")] = qMax<qint64>(days, 0);
    }
    return product;
}

ServiceData ServiceData::fromJson(const QByteArray& json) {
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        throw DataFileError(QStringLiteral("not valid JSON (%1 at offset %2)")
                                .arg(parseError.errorString())
                                .arg(parseError.offset)
                                .toStdString());
    }
    if (!document.isObject()) {
        throw DataFileError("the top level must be a JSON object");
    }
    const QJsonObject root = document.object();
    ServiceData data;

    // A missing tunnel section reads as an empty object, so the defaults in TunnelSettings stay;
    // empty texts below keep the defaults too.
    const QJsonObject tunnel = root.value(QLatin1String("tunnel")).toObject();
    const QString tunnelWhere = QStringLiteral("tunnel");
    if (const QString dns = optionalString(tunnel, "dns", tunnelWhere); !dns.isEmpty()) {
        data.tunnel.dns = dns;
    }
    if (const QString allowed = optionalString(tunnel, "allowed_ips", tunnelWhere);
        !allowed.isEmpty()) {
        data.tunnel.allowedIps = allowed;
    }
    // contains() is used rather than isAbsent, so a present null reaches requiredInteger and
    // fails.
    if (tunnel.contains(QLatin1String("persistent_keepalive"))) {
        data.tunnel.persistentKeepalive =
            static_cast<int>(requiredInteger(tunnel, "persistent_keepalive", tunnelWhere));
    }

    // All four lists must be present, even if empty, before any element is parsed.
    for (const char* list : {"accounts", "servers", "products", "plans"}) {
        if (!root.value(QLatin1String(list)).isArray()) {
            fail(QLatin1String(list), QStringLiteral("must be a list"));
        }
    }

    const QJsonArray servers = root.value(QLatin1String("servers")).toArray();
    for (qsizetype i = 0; i < servers.size(); ++i) {
        const QString where = indexed("servers", i);
        ServerEntry server = parseServer(element(servers[i], where), where);
        // Duplicate server keys are found through server(), which searches only the servers
        // already appended.
        if (data.server(server.key) != nullptr) {
            fail(field(where, "key"), QStringLiteral("\"%1\" appears twice").arg(server.key));
        }
        data.servers.append(server);
    }

    QSet<qint64> productIds;
    QSet<QString> configTokens;
    const QJsonArray products = root.value(QLatin1String("products")).toArray();
    for (qsizetype i = 0; i < products.size(); ++i) {
        const QString where = indexed("products", i);
        ProductEntry product = data.buildProduct(element(products[i], where), where);
        if (productIds.contains(product.id)) {
            fail(field(where, "id"), QStringLiteral("%1 appears twice").arg(product.id));
        }
        // Only non-empty tokens must be unique; several products may have none.
        if (!product.configToken.isEmpty() && configTokens.contains(product.configToken)) {
            fail(field(where, "config_token"), QStringLiteral("appears twice"));
        }
        productIds.insert(product.id);
        configTokens.insert(product.configToken);
        data.products.append(product);
    }

    QSet<QString> planKeys;
    const QJsonArray plans = root.value(QLatin1String("plans")).toArray();
    for (qsizetype i = 0; i < plans.size(); ++i) {
        const QString where = indexed("plans", i);
        const QJsonObject source = element(plans[i], where);
        PlanEntry plan;
        plan.planKey = requiredString(source, "plan_key", where);
        if (planKeys.contains(plan.planKey)) {
            fail(field(where, "plan_key"),
                 QStringLiteral("\"%1\" appears twice").arg(plan.planKey));
        }
        planKeys.insert(plan.planKey);
        expectType(source, "has_trial", where, &QJsonValue::isBool, QStringLiteral("a boolean"));
        expectType(source, "amounts", where, &QJsonValue::isDouble, QStringLiteral("a number"));
        expectType(source, "trial_days", where, &QJsonValue::isDouble, QStringLiteral("a number"));
        expectType(source, "product", where, &QJsonValue::isObject, QStringLiteral("an object"));
        // An absent template becomes an empty object and is replaced by a "wg" product on the
        // first server.
        plan.productTemplate = source.value(QLatin1String("product")).toObject();
        if (plan.productTemplate.isEmpty()) {
            if (data.servers.isEmpty()) {
                fail(where, QStringLiteral("needs a \"product\" when there are no servers"));
            }
            plan.productTemplate = {{QStringLiteral("type"), QStringLiteral("wg")},
                                    {QStringLiteral("server"), data.servers.first().key}};
        }
        // Catch a bad template now rather than at the first checkout.
        QJsonObject probe = plan.productTemplate;
        // The probe gets a fixed id and a non-empty token, so buildProduct also requires the
        // template to resolve to a default server; its result is discarded, and the stored
        // template keeps neither key.
        probe[QStringLiteral("id")] = 0;
        probe[QStringLiteral("config_token")] = QStringLiteral("probe");
        data.buildProduct(probe, field(where, "product"));
        plan.record = source;
        // The template is kept only in productTemplate, not in the listed plan record.
        plan.record.remove(QStringLiteral("product"));
        data.plans.append(plan);
    }

    QSet<QString> emails;
    const QJsonArray accounts = root.value(QLatin1String("accounts")).toArray();
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        const QString where = indexed("accounts", i);
        AccountEntry account = parseAccount(element(accounts[i], where), where);
        // Emails are compared case-folded, so "Ann@host" and "ann@host" count as the same address.
        if (emails.contains(account.email.toCaseFolded())) {
            fail(field(where, "email"), QStringLiteral("\"%1\" appears twice").arg(account.email));
        }
        emails.insert(account.email.toCaseFolded());
        // productIds holds every product parsed above, which is why accounts are read last.
        for (qint64 id : account.productIds) {
            if (!productIds.contains(id)) {
                fail(field(where, "products"), QStringLiteral("unknown product id %1").arg(id));
            }
        }
        data.accounts.append(account);
    }
    return data;
}

ServiceData ServiceData::fromFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw DataFileError(QStringLiteral("%1: cannot read the file (%2)")
                                .arg(path, file.errorString())
                                .toStdString());
    }
    // Parse errors are rethrown with the path in front, like the open failure above; exceptions of
    // any other type are not caught here.
    try {
        return fromJson(file.readAll());
    } catch (const DataFileError& error) {
        throw DataFileError(path.toStdString() + ": " + error.what());
    }
}

}  // namespace devservice
