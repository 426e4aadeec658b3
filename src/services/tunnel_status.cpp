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
    return QStringLiteral("VpnStage.") + kNames.value(stage);
}

QString queriedStatus(std::optional<Stage> stage) {
    if (!stage || *stage == Stage::Unknown) return statusText(Stage::Disconnected);
    return statusText(*stage);
}

QString reportedStatus(Stage stage) {
    if (stage == Stage::Denied) return statusText(Stage::Disconnected);
    if (stage == Stage::Unknown) return statusText(Stage::NoConnection);
    return statusText(stage);
}

bool isConnectedStatus(const QString& statusText) {
    const QString lower = statusText.toLower();
    return lower == QLatin1String("vpnstage.connected") || lower == QLatin1String("connected");
}

}  // namespace norvane::tunnelstatus
