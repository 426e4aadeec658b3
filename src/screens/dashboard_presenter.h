#pragma once

#include "services/catalogue_records.h"

#include <QtQml/qqmlregistration.h>

#include <QColor>
#include <QList>
#include <QString>

#include <optional>

namespace norvane {

// What the dashboard, the server picker and the plans sheet show for given records and fields:
// texts, which parts appear, enabled states and colours by meaning. Pure functions; the list
// models and the status card hand their answers to the views, which only lay them out.

// The dashboard's connection fields that a card depends on.
struct ConnectionFields {
    bool isToggling = false;
    bool isConnected = false;
    std::optional<qint64> productId;  // the product marked as connected
    std::optional<QString> serverKey;
    bool killSwitchEngaged = false;

    bool operator==(const ConnectionFields&) const = default;
};

struct ChipView {
    QString text;
    bool highlighted = false;
    QColor textColor;
    QColor fillColor;
    QColor borderColor;

    bool operator==(const ChipView&) const = default;
};

// What a product card's connect button does.
enum class ConnectAction { Connect, PickServer, Disconnect };

struct ProductCardView {
    QString title;
    QString badgeText;
    QColor badgeColor;
    QString serverLine;
    QList<ChipView> chips;  // only for two servers or more
    bool expiryVisible = false;
    QString expiryText;
    bool daysVisible = false;
    QString daysText;
    QColor daysColor;
    bool connectVisible = false;
    QString connectLabel;
    bool connectStops = false;  // a stop icon, else a play icon
    QColor connectColor;
    bool connectEnabled = false;
    ConnectAction connectAction = ConnectAction::Connect;
    bool renewalVisible = false;
    QColor borderColor;
    // What assistive technology calls the card: its texts in reading order, enough to tell two
    // cards of the same kind apart (their server and expiry differ).
    QString accessibleName;

    bool operator==(const ProductCardView&) const = default;
};

// The status card, read by the view as one value.
struct StatusCardView {
    Q_GADGET
    QML_VALUE_TYPE(statusCardView)
    Q_PROPERTY(bool shieldFilled MEMBER shieldFilled)
    Q_PROPERTY(QColor shieldColor MEMBER shieldColor)
    Q_PROPERTY(QString heading MEMBER heading)
    Q_PROPERTY(QColor headingColor MEMBER headingColor)
    Q_PROPERTY(bool serverVisible MEMBER serverVisible)
    Q_PROPERTY(QString serverName MEMBER serverName)
    Q_PROPERTY(QString statusText MEMBER statusText)
    Q_PROPERTY(bool ipVisible MEMBER ipVisible)
    Q_PROPERTY(QString ipText MEMBER ipText)
    Q_PROPERTY(bool killSwitchVisible MEMBER killSwitchVisible)
    Q_PROPERTY(QString killSwitchText MEMBER killSwitchText)
    Q_PROPERTY(bool disconnectVisible MEMBER disconnectVisible)
    Q_PROPERTY(QString disconnectLabel MEMBER disconnectLabel)
    Q_PROPERTY(bool disconnectEnabled MEMBER disconnectEnabled)
    Q_PROPERTY(QColor borderColor MEMBER borderColor)
    Q_PROPERTY(QString statusWords MEMBER statusWords)
    Q_PROPERTY(QString accessibleName MEMBER accessibleName)

public:
    bool shieldFilled = false;
    QColor shieldColor;
    QString heading;
    QColor headingColor;
    bool serverVisible = false;
    QString serverName;
    QString statusText;
    bool ipVisible = false;
    QString ipText;
    // While the kill switch holds its rules after the tunnel dropped.
    bool killSwitchVisible = false;
    QString killSwitchText;
    bool disconnectVisible = false;
    QString disconnectLabel;
    bool disconnectEnabled = false;
    QColor borderColor;
    // For assistive technology: the status line in words, and the card's state in one sentence.
    QString statusWords;
    QString accessibleName;

    bool operator==(const StatusCardView&) const = default;
};

struct PlanCardView {
    QString planKey;
    QString badgeText;
    QColor accentColor;
    QString priceText;
    QString label;
    bool trialVisible = false;
    QString buttonText;
};

struct ServerPickerEntry {
    QString serverKey;
    QString name;
    QString subtitle;
    QColor iconColor;
    QColor subtitleColor;
};

// All a product card takes from the connection fields. A card is a function of its product and
// this key, so a list need redraw only the cards whose key a change of the fields changed: for
// every product but the marked one that is at most whether its button is enabled.
struct CardConnectionKey {
    bool connected = false;  // the product is the one marked as connected, and the tunnel is up
    bool toggling = false;   // marked, and a connect or disconnect is under way
    bool enabled = false;    // the connect button takes a press
    std::optional<QString> highlightedServer;  // connected: the server key its chip lights

    bool operator==(const CardConnectionKey&) const = default;
};

namespace presenter {

// The key of the product with the id `productId` (a product without one is never marked).
CardConnectionKey cardConnectionKey(const std::optional<qint64>& productId,
                                    const ConnectionFields& fields);
ProductCardView productCard(const Product& product, const CardConnectionKey& key);
ProductCardView productCard(const Product& product, const ConnectionFields& fields);
StatusCardView statusCard(const ConnectionFields& fields, const QString& vpnStatus,
                          const QList<ServerListEntry>& servers, const QString& publicIp);
// The "name" of the first server list entry whose "key" is `serverKey`, else the key itself.
QString connectedServerName(const QString& serverKey, const QList<ServerListEntry>& servers);
PlanCardView planCard(const Plan& plan);
// The tunnel's status text ("vpnstage.waitingconnection") in words ("Waiting for a connection");
// a status it does not know is named as it stands.
QString statusWords(const QString& vpnStatus);
// "CA$" and the price to two decimals.
QString priceText(double price);
// The entries the picker offers: an entry without a server key cannot connect and is left out.
QList<ServerPickerEntry> serverPickerEntries(const QList<ServerChoice>& servers);
// Below the flagship card's heading: the Stayport site name in lower case and " →".
QString flagshipLinkText();
// The plans sheet's flagship button: "Visit {site} →".
QString flagshipButtonText();

}  // namespace presenter
}  // namespace norvane
