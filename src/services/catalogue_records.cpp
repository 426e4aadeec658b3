/*
 * Turns the account service's JSON arrays into Product, ServerListEntry and Plan records.
 * readProducts walks the array once and hands each element to readProduct with one shared
 * ExpiryReader, so each distinct expiry text is judged against the same `now` only once.
 * readProduct throws on a structural fault, which ends the whole list, and records softer faults
 * in `malformed` so the product can still be shown. Server choices, server-list entries and plans
 * are read by their fromJson members; readPlans keeps only the plans Plan::fromJson returns. The
 * small helpers above them fix how texts, truth values and ids are taken from a record.
 */
#include "services/catalogue_records.h"

#include "core/errors.h"
#include "core/http_client.h"
#include "services/expiry_date.h"

#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>

#include <cmath>

namespace norvane {
namespace {

using http::isNothing;
using http::wrongType;

// A value that is not a text gives nothing; numbers, null and objects are not converted.
std::optional<QString> textOf(const QJsonValue& value) {
    if (!value.isString()) return std::nullopt;
    return value.toString();
}

// The first of `keys` whose value is not nothing, as text; "" when that one is not a text.
QString firstText(const QJsonObject& record, std::initializer_list<QLatin1String> keys) {
    // Only the first key present decides. With {"server_name": 5, "server": "x"} the result is "",
    // not "x", because "server_name" is present but not a text.
    for (const QLatin1String key : keys) {
        const QJsonValue value = record.value(key);
        if (!isNothing(value)) return value.isString() ? value.toString() : QString();
    }
    return {};
}

bool isTrue(const QJsonObject& record, QLatin1String key) {
    // Compared with the JSON boolean, so the text "true" or the number 1 reads as false.
    return record.value(key) == QJsonValue(true);
}

bool isPremium(const QJsonObject& record) {
    // Only the exact text "premium" counts; case is not folded.
    return record.value(QLatin1String("tier")) == QJsonValue(QStringLiteral("premium"));
}

QString typeDisplay(const QString& type) {
    if (type == u"wg") return QStringLiteral("VPN");
    if (type == u"router") return QStringLiteral("Router VPN");
    if (type == u"pair") return QStringLiteral("Router Pair");
    if (type == u"endpoint") return QStringLiteral("Endpoint Device");
    // Unknown types are shown as they are, and "" stays "".
    return type;
}

// A value as the log shows it: texts bare, numbers without a fraction when whole.
QString shown(const QJsonValue& value) {
    // Texts come out bare, without quotes. Arrays and objects fall through to compact JSON text.
    if (value.isString()) return value.toString();
    if (isNothing(value)) return QStringLiteral("null");
    if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble()) {
        // The shortest digits that read back as the same double, so 42.0 shows as "42" and 1.5 as
        // "1.5".
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    const QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

// A whole number a double holds exactly; ids beyond that cannot be told apart.
std::optional<qint64> wholeNumber(const QJsonValue& value) {
    constexpr double kLargestExact = 9007199254740992.0;  // 2^53
    if (!value.isDouble()) return std::nullopt;
    const double number = value.toDouble();
    // 12.0 gives 12, while 12.5 and anything beyond 2^53 give nothing. The limit is inclusive, and
    // negative whole numbers within it are accepted.
    if (std::abs(number) > kLargestExact || std::trunc(number) != number) return std::nullopt;
    return static_cast<qint64>(number);
}

QString reason(const TypeError& error) { return error.text(); }

// Whether an expiry lies before the list's `now`, remembered by its text: a list of thousands
// shares a few dates, and reading one against the local zone is costly.
class ExpiryReader {
public:
    explicit ExpiryReader(const QDateTime& now) : now_(now) {}

    // An absent expiry is not cached because there is no text to key it by; isExpiredAt decides
    // what nothing means.
    bool isExpired(const std::optional<QString>& expiry) {
        if (!expiry) return isExpiredAt(std::nullopt, now_);
        const auto known = seen_.constFind(*expiry);
        if (known != seen_.cend()) return *known;
        const bool expired = isExpiredAt(expiry, now_);
        // Later products with the same text take this answer. The answer stays right because now_
        // never changes for this reader.
        seen_.insert(*expiry, expired);
        return expired;
    }

private:
    QDateTime now_;
    QHash<QString, bool> seen_;
};

Product readProduct(const QJsonValue& element, ExpiryReader& expiries) {
    if (!element.isObject()) throw wrongType(QStringLiteral("a product"), "an object", element);
    const QJsonObject record = element.toObject();
    Product product;

    // "type" is preferred. "product_type" is read only when "type" is absent or null, and when
    // both are nothing the type is "" rather than an error.
    QJsonValue type = record.value(QLatin1String("type"));
    if (isNothing(type)) type = record.value(QLatin1String("product_type"));
    if (isNothing(type)) type = QString();
    // A present type that is not a text, such as 3, throws and discards the whole list.
    if (!type.isString()) throw wrongType(QStringLiteral("the product type"), "a string", type);
    product.type = type.toString();
    product.title = typeDisplay(product.type);

    const QJsonValue expiry = record.value(QLatin1String("expiry_date"));
    // A null or absent expiry passes and reads as no expiry. Any other non-text value throws.
    if (!isNothing(expiry) && !expiry.isString()) {
        throw wrongType(QStringLiteral("\"expiry_date\""), "a string", expiry);
    }
    product.expiry = textOf(expiry);
    product.expired = expiries.isExpired(product.expiry);

    const QJsonValue id = record.value(QLatin1String("id"));
    product.id = wholeNumber(id);
    // When the id is not an exact whole number, the log keeps the service's form, for example
    // "null", "1.5" or the bare text of a string id.
    product.idText = product.id ? QString::number(*product.id) : shown(id);
    product.serverLine = firstText(record, {QLatin1String("server_name"), QLatin1String("server")});
    const QJsonValue server = record.value(QLatin1String("server"));
    // Only nothing gives "local". A present server that is not a text gives "", because toString
    // of a non-string is empty.
    product.serverKey = isNothing(server) ? QStringLiteral("local") : server.toString();
    product.active = isTrue(record, QLatin1String("is_active"));
    const QJsonValue days = record.value(QLatin1String("days_remaining"));
    // A days value that is not a number, including a numeric text, leaves daysRemaining empty.
    if (days.isDouble()) product.daysRemaining = days.toDouble();

    const QJsonValue token = record.value(QLatin1String("config_token"));
    const QJsonValue servers = record.value(QLatin1String("available_servers"));
    // The servers are read before the token is checked, so a product lists its choices even
    // without a usable token. Each entry carries its own fault instead of failing the product.
    if (servers.isArray()) {
        const QJsonArray entries = servers.toArray();
        product.servers.reserve(entries.size());
        for (const QJsonValue& entry : entries)
            product.servers.append(ServerChoice::fromJson(entry));
    }
    // These checks record a reason instead of throwing. A token that is not a text is a fault by
    // itself. A server field that is not a list only counts when a non-empty token exists.
    if (!isNothing(token) && !token.isString()) {
        product.malformed =
            reason(wrongType(QStringLiteral("\"config_token\""), "a string", token));
    } else if (token.isString() && !token.toString().isEmpty()) {
        // An empty text token is treated as no token, so configToken stays empty.
        product.configToken = token.toString();
        if (!isNothing(servers) && !servers.isArray()) {
            product.malformed =
                reason(wrongType(QStringLiteral("\"available_servers\""), "a list", servers));
        }
    }
    return product;
}

}  // namespace

ServerChoice ServerChoice::fromJson(const QJsonValue& value) {
    // toObject of a non-object gives an empty object, so key, name and premium are read as nothing
    // before the fault is recorded.
    const QJsonObject entry = value.toObject();
    const QJsonValue key = entry.value(QLatin1String("server_key"));
    ServerChoice choice{
        textOf(key), firstText(entry, {QLatin1String("server_name"), QLatin1String("server_key")}),
        isPremium(entry), std::nullopt};
    // The object check comes first, so a non-object entry reports that reason rather than a key
    // fault.
    if (!value.isObject()) {
        choice.malformed = reason(wrongType(QStringLiteral("a server entry"), "an object", value));
    } else if (!isNothing(key) && !key.isString()) {
        choice.malformed = reason(wrongType(QStringLiteral("\"server_key\""), "a string", key));
    }
    return choice;
}

ProductTunnel Product::tunnel() const {
    // A missing id becomes 0 and a missing token becomes "". Connection::connectProduct refuses to
    // connect on an empty token.
    return {id.value_or(0), configToken.value_or(QString()), serverKey};
}

QList<Product> readProducts(const QJsonArray& elements, const QDateTime& now) {
    // One reader for the whole list judges every product against the same instant and shares the
    // cache.
    ExpiryReader expiries(now);
    QList<Product> products;
    products.reserve(elements.size());
    // An exception from readProduct propagates and the partial list is dropped.
    for (const QJsonValue& element : elements) products.append(readProduct(element, expiries));
    return products;
}

ServerListEntry ServerListEntry::fromJson(const QJsonValue& value) {
    const QJsonObject entry = value.toObject();
    // Lenient: a non-object entry or a field that is not a text reads as nothing.
    return {textOf(entry.value(QLatin1String("key"))), textOf(entry.value(QLatin1String("name")))};
}

QList<ServerListEntry> readServers(const QJsonArray& elements) {
    QList<ServerListEntry> servers;
    servers.reserve(elements.size());
    for (const QJsonValue& element : elements) servers.append(ServerListEntry::fromJson(element));
    return servers;
}

std::optional<Plan> Plan::fromJson(const QJsonValue& value) {
    const QJsonObject record = value.toObject();
    const QJsonValue key = record.value(QLatin1String("plan_key"));
    const QJsonValue amounts = record.value(QLatin1String("amounts"));
    const QJsonValue label = record.value(QLatin1String("label"));
    // "pair" is rejected by an exact match on the key.
    if (!key.isString() || key.toString() == QLatin1String("pair")) return std::nullopt;
    if (!isNothing(amounts) && !amounts.isDouble()) return std::nullopt;
    if (!isNothing(label) && !label.isString()) return std::nullopt;
    Plan plan;
    plan.key = key.toString();
    plan.premium = isPremium(record);
    plan.trial = isTrue(record, QLatin1String("has_trial"));
    // Because a non-number is rejected above, a price of 0 means either free or absent.
    plan.price = amounts.isDouble() ? amounts.toDouble() : 0.0;
    plan.label = label.isString() ? label.toString() : plan.key;
    return plan;
}

PlanCatalogue readPlans(const QJsonArray& elements) {
    PlanCatalogue plans;
    // Set from the raw array before filtering. A list holding only "pair" or only unusable records
    // still counts as arrived while offered stays empty.
    plans.listedAny = !elements.isEmpty();
    for (const QJsonValue& element : elements) {
        if (std::optional<Plan> plan = Plan::fromJson(element)) plans.offered.append(*plan);
    }
    return plans;
}

}  // namespace norvane
