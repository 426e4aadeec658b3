#include "screens/dashboard_presenter.h"

#include "app/theme.h"
#include "build_settings.h"

#include <QJsonValue>

#include <optional>

namespace norvane {

namespace {

QColor colour(QRgb rgb) { return QColor(rgb); }

// A colour at a fraction of its strength, for the faint fills and half-transparent edges.
QColor faded(QRgb rgb, qreal alpha) {
    QColor c(rgb);
    c.setAlphaF(alpha);
    return c;
}

bool isNothing(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

std::optional<qint64> idOf(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    bool ok = false;
    const qint64 id = value.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return id;
}

std::optional<qint64> idOf(const QJsonValue& value) {
    if (!value.isDouble()) return std::nullopt;
    return value.toInteger();
}

std::optional<QString> keyOf(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return std::nullopt;
    const QString key = value.toString();
    if (key.isEmpty()) return std::nullopt;
    return key;
}

// The first of `keys` whose value is not nothing, as text; "" when none is a text.
QString firstText(const QJsonObject& record, std::initializer_list<const char*> keys) {
    for (const char* key : keys) {
        const QJsonValue value = record.value(QLatin1String(key));
        if (!isNothing(value)) return value.isString() ? value.toString() : QString();
    }
    return {};
}

QString productType(const QJsonObject& product) {
    return firstText(product, {"type", "product_type"});
}

QJsonArray availableServers(const QJsonObject& product) {
    return product.value(QLatin1String("available_servers")).toArray();
}

bool isPremium(const QJsonObject& record) {
    return record.value(QLatin1String("tier")) == QJsonValue(QStringLiteral("premium"));
}

bool isTrue(const QJsonObject& record, const char* key) {
    return record.value(QLatin1String(key)) == QJsonValue(true);
}

// A number as the record holds it: whole numbers without a decimal point.
QString numberText(double value) { return QString::number(value, 'g', 15); }

}  // namespace

DashboardPresenter::DashboardPresenter(QObject* parent) : QObject(parent) {}

QString DashboardPresenter::flagshipLinkText() const {
    return QString::fromUtf8(settings::kStayportName).toLower() + QStringLiteral(" \u2192");
}

QString DashboardPresenter::flagshipButtonText() const {
    return QStringLiteral("Visit ") + QString::fromUtf8(settings::kStayportName) +
           QStringLiteral(" \u2192");
}

QVariantMap DashboardPresenter::statusCard(bool isConnected, bool isToggling,
                                           const QString& vpnStatus,
                                           const QVariant& connectedServerKey,
                                           const QJsonArray& servers,
                                           const QString& publicIp) const {
    const std::optional<QString> serverKey = keyOf(connectedServerKey);
    const bool serverVisible = isConnected && serverKey.has_value();
    return {
        {"shieldFilled", isConnected},
        {"shieldColor", isConnected ? colour(palette::kBlue) : colour(palette::kFaint)},
        {"heading", isConnected ? QStringLiteral("Connected") : QStringLiteral("Not Protected")},
        {"headingColor", isConnected ? colour(palette::kBlue) : colour(palette::kMuted)},
        {"serverVisible", serverVisible},
        {"serverName", serverVisible ? connectedServerName(*serverKey, servers) : QString()},
        {"statusText", vpnStatus},
        {"ipVisible", !publicIp.isEmpty()},
        {"ipText", publicIp.isEmpty() ? QString() : QStringLiteral("IP: ") + publicIp},
        {"disconnectVisible", isConnected},
        {"disconnectLabel",
         isToggling ? QStringLiteral("Disconnecting...") : QStringLiteral("Disconnect")},
        {"disconnectEnabled", !isToggling},
        {"borderColor", isConnected ? faded(palette::kBlue, 0.5) : colour(palette::kCardBorder)},
    };
}

QString DashboardPresenter::connectedServerName(const QString& serverKey,
                                                const QJsonArray& servers) const {
    for (const QJsonValue& entry : servers) {
        const QJsonObject server = entry.toObject();
        if (server.value(QLatin1String("key")) != QJsonValue(serverKey)) continue;
        const QJsonValue name = server.value(QLatin1String("name"));
        return name.isString() ? name.toString() : serverKey;
    }
    return serverKey;
}

QVariantMap DashboardPresenter::trialButton(bool isSubscribing) const {
    return {
        {"label", QStringLiteral("🚀 Start Free 3-Day Trial")},
        {"busy", isSubscribing},
        {"enabled", !isSubscribing},
    };
}

QVariantMap DashboardPresenter::productCard(const QJsonObject& product, bool isToggling,
                                            bool isConnected, const QVariant& connectedProductId,
                                            const QVariant& connectedServerKey) const {
    const std::optional<qint64> id = idOf(product.value(QLatin1String("id")));
    const std::optional<qint64> markedId = idOf(connectedProductId);
    const bool isMarked = id.has_value() && markedId == id;
    const bool isConnectedOne = isMarked && isConnected;
    const QJsonArray servers = availableServers(product);
    const QString type = productType(product);

    QVariantMap card;
    card["productId"] = id ? QVariant(*id) : QVariant();

    const QJsonValue typeDisplay = product.value(QLatin1String("type_display"));
    card["title"] = isNothing(typeDisplay) ? type : typeDisplay.toString();

    const bool expired = isTrue(product, "is_expired");
    const bool active = isTrue(product, "is_active");
    if (expired) {
        card["badgeText"] = QStringLiteral("Expired");
        card["badgeColor"] = colour(palette::kRed);
    } else if (active) {
        card["badgeText"] = QStringLiteral("Active");
        card["badgeColor"] = colour(palette::kBlue);
    } else {
        card["badgeText"] = QStringLiteral("Inactive");
        card["badgeColor"] = colour(palette::kOrange);
    }

    card["serverLine"] = firstText(product, {"server_display", "server_name"});

    QVariantList chips;
    if (servers.size() >= 2) {
        const std::optional<QString> markedKey = keyOf(connectedServerKey);
        for (const QJsonValue& value : servers) {
            const QJsonObject entry = value.toObject();
            const QJsonValue key = entry.value(QLatin1String("server_key"));
            const bool highlighted = isConnectedOne && markedKey && key == QJsonValue(*markedKey);
            const QRgb accent = isPremium(entry) ? palette::kViolet : palette::kBlue;
            chips.append(QVariantMap{
                {"text", firstText(entry, {"server_name", "server_key"})},
                {"highlighted", highlighted},
                {"textColor", highlighted ? QColor(Qt::black) : colour(accent)},
                {"fillColor", highlighted ? colour(palette::kBlue) : faded(accent, 0.12)},
                {"borderColor", colour(highlighted ? palette::kBlue : accent)},
            });
        }
    }
    card["chips"] = chips;

    const QJsonValue expiry = product.value(QLatin1String("expiry_date"));
    card["expiryVisible"] = expiry.isString();
    card["expiryText"] =
        expiry.isString() ? QStringLiteral("Expires: ") + expiry.toString() : QString();

    const QJsonValue days = product.value(QLatin1String("days_remaining"));
    card["daysVisible"] = days.isDouble();
    card["daysText"] = days.isDouble()
                           ? numberText(days.toDouble()) + QStringLiteral(" days remaining")
                           : QString();
    card["daysColor"] =
        days.isDouble() && days.toDouble() < 7 ? colour(palette::kOrange) : colour(palette::kMuted);

    card["connectVisible"] =
        active && !expired && type != QLatin1String("pair") && type != QLatin1String("router");
    QString label;
    if (isToggling && isMarked) {
        label = QStringLiteral("Connecting...");
    } else if (isConnectedOne) {
        label = QStringLiteral("Disconnect");
    } else if (servers.size() <= 1) {
        label = QStringLiteral("Connect");
    } else {
        label = QStringLiteral("Connect (pick server)");
    }
    card["connectLabel"] = label;
    card["connectStops"] = isConnectedOne;
    card["connectColor"] = colour(isConnectedOne ? palette::kRed : palette::kBlue);
    card["connectEnabled"] = !(isToggling || (isConnected && !isMarked));
    card["connectAction"] = isConnectedOne        ? QStringLiteral("disconnect")
                            : servers.size() <= 1 ? QStringLiteral("connect")
                                                  : QStringLiteral("pickServer");

    card["renewalVisible"] = expired;
    card["borderColor"] =
        isConnectedOne ? faded(palette::kBlue, 0.3) : colour(palette::kCardBorder);
    return card;
}

QVariantList DashboardPresenter::serverPickerEntries(const QJsonArray& servers) const {
    QVariantList entries;
    for (const QJsonValue& value : servers) {
        const QJsonObject entry = value.toObject();
        const QJsonValue key = entry.value(QLatin1String("server_key"));
        if (!key.isString()) continue;
        const bool premium = isPremium(entry);
        const QJsonValue name = entry.value(QLatin1String("server_name"));
        entries.append(QVariantMap{
            {"serverKey", key.toString()},
            {"name", name.isString() ? name.toString() : key.toString()},
            {"subtitle",
             premium ? QStringLiteral("Premium — Residential IP") : QStringLiteral("Standard")},
            {"iconColor", colour(premium ? palette::kViolet : palette::kBlue)},
            {"subtitleColor", colour(premium ? palette::kViolet : palette::kMuted)},
        });
    }
    return entries;
}

QColor DashboardPresenter::snackColor(const QString& kind) const {
    return kind == QLatin1String("error") ? colour(palette::kRed) : colour(palette::kCardBorder);
}

QString DashboardPresenter::priceText(const QJsonValue& amounts) {
    const double price = amounts.isDouble() ? amounts.toDouble() : 0.0;
    return QStringLiteral("CA$") + QString::number(price, 'f', 2);
}

QVariantList DashboardPresenter::planCards(const QJsonArray& plans, bool isSubscribing) const {
    QVariantList cards;
    for (const QJsonValue& value : plans) {
        const QJsonObject plan = value.toObject();
        const QJsonValue key = plan.value(QLatin1String("plan_key"));
        const QJsonValue amounts = plan.value(QLatin1String("amounts"));
        const QJsonValue label = plan.value(QLatin1String("label"));
        if (!key.isString() || key.toString() == QLatin1String("pair")) continue;
        if (!isNothing(amounts) && !amounts.isDouble()) continue;
        if (!isNothing(label) && !label.isString()) continue;
        const bool premium = isPremium(plan);
        const bool trial = isTrue(plan, "has_trial");
        cards.append(QVariantMap{
            {"planKey", key.toString()},
            {"badgeText", premium ? QStringLiteral("⭐ Premium") : QStringLiteral("Standard")},
            {"accentColor", colour(premium ? palette::kViolet : palette::kBlue)},
            {"priceText", priceText(amounts)},
            {"label", label.isString() ? label.toString() : key.toString()},
            {"trialVisible", trial},
            {"buttonText",
             trial ? QStringLiteral("Start Free Trial") : QStringLiteral("Subscribe")},
            {"buttonEnabled", !isSubscribing},
        });
    }
    return cards;
}

}  // namespace norvane
