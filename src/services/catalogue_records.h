#pragma once

#include <QDateTime>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace norvane {

// The account service's catalogue as the client holds it: read once, where the lists arrive, into
// these records; nothing after reads the service's JSON again. An absent key and a JSON null read
// alike as nothing; "exactly true" means the JSON value true, not a text.
//
// The lists are read leniently where the screens may show what they can, and strictly where the
// service broke the contract: see readProducts for what fails a whole list. What only the
// background cache run refuses (a configuration token or a server key that is not a text) is kept
// as `malformed`, the reason that run stops at that record.

// One entry of a product's "available_servers".
struct ServerChoice {
    std::optional<QString> key;  // "server_key" when it is a text; without one it cannot connect
    QString name;                // "server_name", else "server_key", else ""
    bool premium = false;        // "tier" is exactly "premium"
    // Not an object, or a "server_key" neither nothing nor a text.
    std::optional<QString> malformed;

    static ServerChoice fromJson(const QJsonValue& value);
};

// How a connect reaches a product's tunnel.
struct ProductTunnel {
    qint64 productId = 0;
    QString configToken;  // empty when the product has none
    // The product's own server: its "server", else "local".
    QString defaultServerKey;
};

// One subscription product of the account.
struct Product {
    std::optional<qint64> id;  // "id" when it is a whole number
    QString idText;            // "id" as the service wrote it, for the log ("null" for nothing)
    QString type;              // "type", else "product_type", else ""
    QString title;             // the type's display name ("VPN" for "wg", ...)
    QString serverLine;        // "server_name", else "server", else "" (when not a text: "")
    QString serverKey;         // "server", else "local" (when not a text: "")
    bool active = false;       // "is_active" is exactly true
    bool expired = false;      // "expiry_date" lies before the list's arrival
    std::optional<QString> expiry;        // "expiry_date"
    std::optional<double> daysRemaining;  // "days_remaining" when it is a number
    std::optional<QString> configToken;   // "config_token" when it is a text other than ""
    QList<ServerChoice> servers;          // "available_servers" when it is a list, else none
    // A "config_token" neither nothing nor a text, or, with a token, "available_servers" neither
    // nothing nor a list.
    std::optional<QString> malformed;

    ProductTunnel tunnel() const;
};

// The account's products in the service's order, with "is_expired" taken against `now`. Throws
// TypeError, and answers no list at all, at the first element that is not an object, whose type
// is not a text, or whose "expiry_date" is neither a text nor nothing.
QList<Product> readProducts(const QJsonArray& elements, const QDateTime& now);

// One entry of the service's server list: puts a name to the connected server key.
struct ServerListEntry {
    std::optional<QString> key;
    std::optional<QString> name;

    static ServerListEntry fromJson(const QJsonValue& value);
};

QList<ServerListEntry> readServers(const QJsonArray& elements);

// One plan on offer.
struct Plan {
    QString key;
    bool premium = false;
    bool trial = false;  // "has_trial" is exactly true
    double price = 0;    // "amounts"; nothing reads as 0
    QString label;       // "label", else the plan key

    // Nothing for the plan "pair", which is not offered, and for a record that cannot be drawn
    // (a "plan_key" that is not a text, an "amounts" that is not a number, a "label" that is not
    // a text).
    static std::optional<Plan> fromJson(const QJsonValue& value);
};

// The service's plan list: the plans on offer, and whether it listed any plan at all (a list of
// "pair" alone offers nothing, yet it has arrived).
struct PlanCatalogue {
    QList<Plan> offered;
    bool listedAny = false;
};

PlanCatalogue readPlans(const QJsonArray& elements);

}  // namespace norvane
