#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <optional>

namespace norvane {

// The dashboard's records, read once from the service's JSON when a load arrives. An absent key
// and a JSON null read alike as nothing; "exactly true" means the JSON value true, not a text.

// One entry of a product's "available_servers".
struct ServerChoice {
    std::optional<QString> key;  // "server_key" when it is a text; without one it cannot connect
    QString name;                // "server_name", else "server_key", else ""
    bool premium = false;        // "tier" is exactly "premium"

    static ServerChoice fromJson(const QJsonValue& value);
};

// One product of the account.
struct ProductRow {
    std::optional<qint64> id;
    QString title;       // "type_display", else the type
    QString type;        // "type", else "product_type", else ""
    QString serverLine;  // "server_display", else "server_name", else ""
    bool active = false;
    bool expired = false;
    QList<ServerChoice> servers;
    std::optional<QString> expiry;        // "expiry_date" as held
    std::optional<double> daysRemaining;  // "days_remaining" when it is a number

    static ProductRow fromJson(const QJsonObject& record);
    // "id" when it is a number, as fromJson reads it.
    static std::optional<qint64> idOf(const QJsonObject& record);
};

// One entry of the service's server list: puts a name to the connected server key.
struct ServerListEntry {
    std::optional<QString> key;
    std::optional<QString> name;

    static ServerListEntry fromJson(const QJsonValue& value);
};

// One plan on offer.
struct PlanRow {
    QString key;
    bool premium = false;
    bool trial = false;  // "has_trial" is exactly true
    double price = 0;    // "amounts"; nothing reads as 0
    QString label;       // "label", else the plan key

    // Nothing for the plan "pair", which is not offered, and for a record that cannot be drawn
    // (a "plan_key" that is not a text, an "amounts" that is not a number, a "label" that is not
    // a text).
    static std::optional<PlanRow> fromJson(const QJsonValue& value);
};

}  // namespace norvane
