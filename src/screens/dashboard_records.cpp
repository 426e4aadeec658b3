/*
 * Reads the dashboard's service JSON into plain records: server choices, product rows, server list
 * entries and plan rows. Each fromJson looks its keys up one by one, treats an absent key and a
 * JSON null alike through isNothing, and tries the fallback keys in order through firstText. A
 * value of the wrong JSON type becomes nothing, "" or false instead of an error. Only
 * PlanRow::fromJson turns a record away as a whole.
 */
#include "screens/dashboard_records.h"

#include <QJsonArray>

#include <initializer_list>

namespace norvane {
namespace {

bool isNothing(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

std::optional<QString> textOf(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

// The first of `keys` whose value is not nothing, as text; "" when that one is not a text.
QString firstText(const QJsonObject& record, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const QJsonValue value = record.value(QLatin1String(key));
        if (!isNothing(value)) return value.isString() ? value.toString() : QString();
    }
    return {};
}

// A comparison with the JSON value true, so the text "true" and the number 1 both read false.
bool isTrue(const QJsonObject& record, const char* key) {
    return record.value(QLatin1String(key)) == QJsonValue(true);
}

// Case matters here: "Premium" or a missing "tier" reads false.
bool isPremium(const QJsonObject& record) {
    return record.value(QLatin1String("tier")) == QJsonValue(QStringLiteral("premium"));
}

}  // namespace

// A value that is not an object reads as an empty object, so every key is nothing: no key, name ""
// and not premium.
ServerChoice ServerChoice::fromJson(const QJsonValue& value) {
    const QJsonObject entry = value.toObject();
    return {textOf(entry.value(QLatin1String("server_key"))),
            firstText(entry, {"server_name", "server_key"}), isPremium(entry)};
}

ProductRow ProductRow::fromJson(const QJsonObject& record) {
    ProductRow row;
    row.id = idOf(record);
    row.type = firstText(record, {"type", "product_type"});
    const QJsonValue typeDisplay = record.value(QLatin1String("type_display"));
    // When "type_display" is present but not a text, toString gives "" and the title does not fall
    // back to the type.
    row.title = isNothing(typeDisplay) ? row.type : typeDisplay.toString();
    row.serverLine = firstText(record, {"server_display", "server_name"});
    row.active = isTrue(record, "is_active");
    row.expired = isTrue(record, "is_expired");
    // An absent or non-array "available_servers" reads as an empty array, which leaves servers
    // empty.
    for (const QJsonValue& entry : record.value(QLatin1String("available_servers")).toArray()) {
        row.servers.append(ServerChoice::fromJson(entry));
    }
    row.expiry = textOf(record.value(QLatin1String("expiry_date")));
    const QJsonValue days = record.value(QLatin1String("days_remaining"));
    // A days value that is a number is kept as is, fraction included; any other JSON type leaves
    // daysRemaining empty.
    if (days.isDouble()) row.daysRemaining = days.toDouble();
    return row;
}

std::optional<qint64> ProductRow::idOf(const QJsonObject& record) {
    const QJsonValue id = record.value(QLatin1String("id"));
    if (!id.isDouble()) return std::nullopt;
    return id.toInteger();
}

ServerListEntry ServerListEntry::fromJson(const QJsonValue& value) {
    const QJsonObject entry = value.toObject();
    return {textOf(entry.value(QLatin1String("key"))), textOf(entry.value(QLatin1String("name")))};
}

std::optional<PlanRow> PlanRow::fromJson(const QJsonValue& value) {
    const QJsonObject plan = value.toObject();
    const QJsonValue key = plan.value(QLatin1String("plan_key"));
    const QJsonValue amounts = plan.value(QLatin1String("amounts"));
    const QJsonValue label = plan.value(QLatin1String("label"));
    // A missing or non-text key ends the read, and so does the key "pair".
    if (!key.isString() || key.toString() == QLatin1String("pair")) return std::nullopt;
    // An absent or null "amounts" is allowed and later reads as price 0; the text "9.99" turns the
    // whole plan away.
    if (!isNothing(amounts) && !amounts.isDouble()) return std::nullopt;
    if (!isNothing(label) && !label.isString()) return std::nullopt;
    PlanRow row;
    row.key = key.toString();
    row.premium = isPremium(plan);
    row.trial = isTrue(plan, "has_trial");
    row.price = amounts.isDouble() ? amounts.toDouble() : 0.0;
    // When "label" is absent or null, the plan key serves as the label.
    row.label = label.isString() ? label.toString() : row.key;
    return row;
}

}  // namespace norvane
