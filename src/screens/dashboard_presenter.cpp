/*
 * Draws the dashboard's view records from plain data: product cards, the status card, plan cards,
 * picker entries and link texts, each with its texts and palette colours. A product card depends
 * on the connection only through a CardConnectionKey, which cardConnectionKey derives from the
 * connection fields; the models compare those keys to learn which rows to redraw. Apart from a
 * fixed table of status words, the functions keep no state.
 */
#include "screens/dashboard_presenter.h"

#include "app/theme.h"
#include "build_settings.h"

#include <QHash>
#include <QStringList>

namespace norvane::presenter {
namespace {

QColor colour(QRgb rgb) { return QColor(rgb); }

// A colour at a fraction of its strength, for the faint fills and half-transparent edges.
QColor faded(QRgb rgb, qreal alpha) {
    QColor c(rgb);
    c.setAlphaF(alpha);
    return c;
}

// A number as the record holds it: whole numbers without a decimal point.
QString numberText(double value) { return QString::number(value, 'g', 15); }

// Toggling is checked before connected. A card with zero or one server gets the plain "Connect"
// label.
QString connectLabel(const Product& product, const CardConnectionKey& key) {
    if (key.toggling) return QStringLiteral("Connecting...");
    if (key.connected) return QStringLiteral("Disconnect");
    if (product.servers.size() <= 1) return QStringLiteral("Connect");
    return QStringLiteral("Connect (pick server)");
}

// The texts that are shown, in reading order, as one accessible name.
QString spokenList(const QStringList& parts) {
    // Empty parts are skipped so no stray commas appear: ("Plan", "", "Active") gives "Plan,
    // Active".
    QStringList shown;
    for (const QString& part : parts) {
        if (!part.isEmpty()) shown.append(part);
    }
    return shown.join(QStringLiteral(", "));
}

}  // namespace

CardConnectionKey cardConnectionKey(const std::optional<qint64>& productId,
                                    const ConnectionFields& fields) {
    // A product is marked only when it has an id equal to the fields' product id; a product
    // without an id is never marked.
    const bool marked = productId.has_value() && fields.productId == productId;
    CardConnectionKey key;
    key.connected = marked && fields.isConnected;
    key.toggling = marked && fields.isToggling;
    // Every button is disabled during a toggle, and while connected every button except the marked
    // card's is disabled. Example: connected to product 5 and not toggling, product 5 gets
    // connected and enabled, while product 7 gets neither.
    key.enabled = !(fields.isToggling || (fields.isConnected && !marked));
    // Only the connected card gets a highlighted server, so the other cards never show a
    // highlighted chip.
    if (key.connected) key.highlightedServer = fields.serverKey;
    return key;
}

ProductCardView productCard(const Product& product, const ConnectionFields& fields) {
    return productCard(product, cardConnectionKey(product.id, fields));
}

ProductCardView productCard(const Product& product, const CardConnectionKey& key) {
    const bool connectedOne = key.connected;
    ProductCardView card;
    card.title = product.title;
    // Expired is checked before active, so an expired product reads "Expired" even when also
    // flagged active.
    if (product.expired) {
        card.badgeText = QStringLiteral("Expired");
        card.badgeColor = colour(palette::kRed);
    } else if (product.active) {
        card.badgeText = QStringLiteral("Active");
        card.badgeColor = colour(palette::kBlue);
    } else {
        card.badgeText = QStringLiteral("Inactive");
        card.badgeColor = colour(palette::kOrange);
    }
    card.serverLine = product.serverLine;

    // Chips appear only with two or more servers; a card with one server shows none.
    if (product.servers.size() >= 2) {
        for (const ServerChoice& server : product.servers) {
            // A chip is highlighted only when both it and the key have a server key and the two
            // match; a server without a key is never highlighted.
            const bool highlighted =
                key.highlightedServer && server.key && *server.key == *key.highlightedServer;
            const QRgb accent = server.premium ? palette::kViolet : palette::kBlue;
            card.chips.append({server.name, highlighted,
                               highlighted ? QColor(Qt::black) : colour(accent),
                               highlighted ? colour(palette::kBlue) : faded(accent, 0.12),
                               colour(highlighted ? palette::kBlue : accent)});
        }
    }

    card.expiryVisible = product.expiry.has_value();
    if (product.expiry) card.expiryText = QStringLiteral("Expires: ") + *product.expiry;
    card.daysVisible = product.daysRemaining.has_value();
    if (product.daysRemaining) {
        // numberText uses 'g' with 15 significant digits: 30.0 gives "30 days remaining" and 2.5
        // gives "2.5 days remaining".
        card.daysText = numberText(*product.daysRemaining) + QStringLiteral(" days remaining");
    }
    // Fewer than 7 days, such as 6.5, turns the text orange; a missing value keeps it muted.
    card.daysColor = product.daysRemaining && *product.daysRemaining < 7 ? colour(palette::kOrange)
                                                                         : colour(palette::kMuted);

    // The button shows only for active, unexpired products whose type is neither "pair" nor
    // "router"; the label, action and enabled state are set whether or not it shows.
    card.connectVisible = product.active && !product.expired &&
                          product.type != QLatin1String("pair") &&
                          product.type != QLatin1String("router");
    card.connectLabel = connectLabel(product, key);
    card.connectStops = connectedOne;
    card.connectColor = colour(connectedOne ? palette::kRed : palette::kBlue);
    card.connectEnabled = key.enabled;
    // The connected card disconnects, a card with zero or one server connects directly, and a card
    // with more servers opens the picker, in step with connectLabel.
    card.connectAction = connectedOne                  ? ConnectAction::Disconnect
                         : product.servers.size() <= 1 ? ConnectAction::Connect
                                                       : ConnectAction::PickServer;
    card.renewalVisible = product.expired;
    card.borderColor = connectedOne ? faded(palette::kBlue, 0.3) : colour(palette::kCardBorder);
    card.accessibleName =
        spokenList({card.title, card.badgeText, card.serverLine, card.expiryText, card.daysText});
    return card;
}

QString connectedServerName(const QString& serverKey, const QList<ServerListEntry>& servers) {
    for (const ServerListEntry& server : servers) {
        // The first entry with the key wins. The key itself is shown when that entry has no name
        // or when no entry has the key.
        if (server.key != serverKey) continue;
        return server.name.value_or(serverKey);
    }
    return serverKey;
}

StatusCardView statusCard(const ConnectionFields& fields, const QString& vpnStatus,
                          const QList<ServerListEntry>& servers, const QString& publicIp) {
    const bool connected = fields.isConnected;
    // Blocking means the kill switch holds traffic with no tunnel up; a connected tunnel takes
    // precedence for the heading and colours.
    const bool blocking = fields.killSwitchEngaged && !connected;
    // The server line needs both a connection and a non-empty server key.
    const bool serverVisible = connected && fields.serverKey && !fields.serverKey->isEmpty();
    StatusCardView card;
    card.shieldFilled = connected;
    card.shieldColor = connected ? colour(palette::kBlue) : colour(palette::kFaint);
    card.heading = connected  ? QStringLiteral("Connected")
                   : blocking ? QStringLiteral("Traffic Blocked")
                              : QStringLiteral("Not Protected");
    card.headingColor = connected  ? colour(palette::kBlue)
                        : blocking ? colour(palette::kRed)
                                   : colour(palette::kMuted);
    card.serverVisible = serverVisible;
    if (serverVisible) card.serverName = connectedServerName(*fields.serverKey, servers);
    card.statusText = vpnStatus;
    // An empty address hides the IP line.
    card.ipVisible = !publicIp.isEmpty();
    if (card.ipVisible) card.ipText = QStringLiteral("IP: ") + publicIp;
    card.killSwitchVisible = fields.killSwitchEngaged;
    if (fields.killSwitchEngaged) {
        card.killSwitchText = QStringLiteral(
            "The kill switch is blocking all traffic since the tunnel dropped. Disconnect to "
            "lift it.");
    }
    // The button also shows when the kill switch is engaged with no tunnel, so the block described
    // in killSwitchText can be lifted from this card.
    card.disconnectVisible = connected || fields.killSwitchEngaged;
    card.disconnectLabel =
        fields.isToggling ? QStringLiteral("Disconnecting...") : QStringLiteral("Disconnect");
    card.disconnectEnabled = !fields.isToggling;
    card.borderColor = connected  ? faded(palette::kBlue, 0.5)
                       : blocking ? faded(palette::kRed, 0.5)
                                  : colour(palette::kCardBorder);
    card.statusWords = statusWords(vpnStatus);
    // The kill-switch sentence is appended after ". " rather than joined with commas like the
    // other parts.
    card.accessibleName =
        spokenList({card.heading, card.serverName, card.statusWords, card.ipText}) +
        (card.killSwitchVisible ? QStringLiteral(". ") + card.killSwitchText : QString());
    return card;
}

QString statusWords(const QString& vpnStatus) {
    static const QHash<QString, QString> kWords{
        {QStringLiteral("connected"), QStringLiteral("Tunnel connected")},
        {QStringLiteral("connecting"), QStringLiteral("Tunnel connecting")},
        {QStringLiteral("disconnecting"), QStringLiteral("Tunnel disconnecting")},
        {QStringLiteral("disconnected"), QStringLiteral("Tunnel disconnected")},
        {QStringLiteral("waitingconnection"), QStringLiteral("Waiting for a connection")},
        {QStringLiteral("authenticating"), QStringLiteral("Authenticating")},
        {QStringLiteral("reconnect"), QStringLiteral("Reconnecting")},
        {QStringLiteral("noconnection"), QStringLiteral("No connection")},
        {QStringLiteral("preparing"), QStringLiteral("Preparing the tunnel")},
        {QStringLiteral("denied"), QStringLiteral("Connection denied")},
        {QStringLiteral("exiting"), QStringLiteral("Tunnel shutting down")},
    };
    // The last dot-separated part, lower-cased, picks the words: "State.Connected" gives
    // "connected" and so "Tunnel connected". A text without dots is looked up whole, and an
    // unknown stage returns vpnStatus unchanged, in its original case.
    const QString stage = vpnStatus.section(QLatin1Char('.'), -1).toLower();
    return kWords.value(stage, vpnStatus);
}

// Always two decimals: 9.5 gives "CA$9.50".
QString priceText(double price) { return QStringLiteral("CA$") + QString::number(price, 'f', 2); }

PlanCardView planCard(const Plan& plan) {
    return {plan.key,
            plan.premium ? QStringLiteral("⭐ Premium") : QStringLiteral("Standard"),
            colour(plan.premium ? palette::kViolet : palette::kBlue),
            priceText(plan.price),
            plan.label,
            plan.trial,
            plan.trial ? QStringLiteral("Start Free Trial") : QStringLiteral("Subscribe")};
}

QList<ServerPickerEntry> serverPickerEntries(const QList<ServerChoice>& servers) {
    QList<ServerPickerEntry> entries;
    for (const ServerChoice& server : servers) {
        // Each entry carries the key as its serverKey, so servers without a key are skipped; a
        // server with an empty name shows its key instead.
        if (!server.key) continue;
        entries.append({*server.key, server.name.isEmpty() ? *server.key : server.name,
                        server.premium ? QStringLiteral("Premium — Residential IP")
                                       : QStringLiteral("Standard"),
                        colour(server.premium ? palette::kViolet : palette::kBlue),
                        colour(server.premium ? palette::kViolet : palette::kMuted)});
    }
    return entries;
}

QString flagshipLinkText() {
    // The configured name, lower-cased, followed by an arrow.
    return QString::fromUtf8(settings::kStayportName).toLower() + QStringLiteral(" \u2192");
}

QString flagshipButtonText() {
    return QStringLiteral("Visit ") + QString::fromUtf8(settings::kStayportName) +
           QStringLiteral(" \u2192");
}

}  // namespace norvane::presenter
