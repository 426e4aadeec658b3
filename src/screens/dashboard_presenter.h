#pragma once

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

namespace norvane {

// Everything the dashboard, the server picker and the plans sheet decide about what they show:
// texts, which parts appear, enabled states and colours by meaning. Pure functions of the
// records (product, server and plan JSON objects) and of the dashboard's fields as they stand;
// the views bind to the maps these answer and only lay them out.
//
// `connectedProductId` and `connectedServerKey` are "nothing" when invalid, null or (for the key)
// empty. A product's id is compared as an integer.
class DashboardPresenter : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON
    // Below the flagship card's heading: the Stayport site name in lower case and " →".
    Q_PROPERTY(QString flagshipLinkText READ flagshipLinkText CONSTANT)
    // The plans sheet's flagship button: "Visit {site} →".
    Q_PROPERTY(QString flagshipButtonText READ flagshipButtonText CONSTANT)

public:
    explicit DashboardPresenter(QObject* parent = nullptr);

    QString flagshipLinkText() const;
    QString flagshipButtonText() const;

    // The status card: shieldFilled, shieldColor, heading, headingColor, serverVisible,
    // serverName, statusText, ipVisible, ipText, disconnectVisible, disconnectLabel,
    // disconnectEnabled, borderColor.
    Q_INVOKABLE QVariantMap statusCard(bool isConnected, bool isToggling, const QString& vpnStatus,
                                       const QVariant& connectedServerKey,
                                       const QJsonArray& servers, const QString& publicIp) const;

    // The name shown for the connected server: the "name" of the first server list entry whose
    // "key" is `serverKey`, else the key itself.
    Q_INVOKABLE QString connectedServerName(const QString& serverKey,
                                            const QJsonArray& servers) const;

    // The empty-account card's trial button: label, busy, enabled.
    Q_INVOKABLE QVariantMap trialButton(bool isSubscribing) const;

    // One product card: productId, title, badgeText, badgeColor, serverLine, chips (each with
    // text, highlighted, textColor, fillColor, borderColor), expiryVisible, expiryText,
    // daysVisible, daysText, daysColor, connectVisible, connectLabel, connectStops (stop icon,
    // else play), connectColor, connectEnabled, connectAction ("disconnect", "connect" or
    // "pickServer"), renewalVisible, borderColor.
    Q_INVOKABLE QVariantMap productCard(const QJsonObject& product, bool isToggling,
                                        bool isConnected, const QVariant& connectedProductId,
                                        const QVariant& connectedServerKey) const;

    // The server picker's entries for a product's "available_servers", in list order: serverKey,
    // name, subtitle, iconColor, subtitleColor. An entry without a text "server_key" cannot be
    // connected and is left out.
    Q_INVOKABLE QVariantList serverPickerEntries(const QJsonArray& servers) const;

    // The transient message's background: red for an error, else a card's colour.
    Q_INVOKABLE QColor snackColor(const QString& kind) const;

    // The plans sheet's cards in list order: planKey, badgeText, accentColor, priceText,
    // label, trialVisible, buttonText, buttonEnabled. "pair" is not offered; a record that
    // cannot be drawn (a "plan_key" that is not a text, an "amounts" that is not a number, a
    // "label" that is not a text) is left out.
    Q_INVOKABLE QVariantList planCards(const QJsonArray& plans, bool isSubscribing) const;

    // "Loading plans..." shows only while no plans at all have been loaded.
    Q_INVOKABLE bool plansLoadingVisible(const QJsonArray& plans) const { return plans.isEmpty(); }

    // The monthly price as the plan card shows it: "CA$" and "amounts" to two decimals.
    static QString priceText(const QJsonValue& amounts);
};

}  // namespace norvane
