/*
 * Turns tunnel stages into "VpnStage."-prefixed status texts. Query answers and stage events are
 * each normalised first by their own rules. isConnectedStatus is the single test for a connected
 * text.
 */
#include "services/tunnel_status.h"

#include <QHash>

namespace norvane::tunnelstatus {

QString statusText(Stage stage) {
    static const QHash<Stage, QString> kNames{
        {Stage::Connected, QStringLiteral("connected")},
        {Stage::Connecting, QStringLiteral("connecting")},
        {Stage::Disconnecting, QStringLiteral("disconnecting")},
        {Stage::Disconnected, QStringLiteral("disconnected")},
        {Stage::WaitingConnection, QStringLiteral("waitingConnection")},
        {Stage::Authenticating, QStringLiteral("authenticating")},
        {Stage::Reconnect, QStringLiteral("reconnect")},
        {Stage::NoConnection, QStringLiteral("noConnection")},
        {Stage::Preparing, QStringLiteral("preparing")},
        {Stage::Denied, QStringLiteral("denied")},
        {Stage::Exiting, QStringLiteral("exiting")},
    };
    // A stage missing from the table, such as Unknown, yields a bare "VpnStage.". Both normalisers
    // map Unknown away first.
    return QStringLiteral("VpnStage.") + kNames.value(stage);
}

Stage queriedStage(std::optional<Stage> stage) {
    // For example, no answer gives "VpnStage.disconnected".
    if (!stage || *stage == Stage::Unknown) return Stage::Disconnected;
    return *stage;
}

QString queriedStatus(std::optional<Stage> stage) { return statusText(queriedStage(stage)); }

Stage reportedStage(Stage stage) {
    // A refusal reads as down, and an unknown event reads as "VpnStage.noConnection", unlike a
    // query.
    if (stage == Stage::Denied) return Stage::Disconnected;
    if (stage == Stage::Unknown) return Stage::NoConnection;
    return stage;
}

QString reportedStatus(Stage stage) { return statusText(reportedStage(stage)); }

bool isConnectedStatus(const QString& statusText) {
    const QString lower = statusText.toLower();
    // The whole text must match after lowercasing: "VpnStage.Connected" passes, while
    // "VpnStage.connecting" fails.
    return lower == QLatin1String("vpnstage.connected") || lower == QLatin1String("connected");
}

}  // namespace norvane::tunnelstatus
