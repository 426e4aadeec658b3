#pragma once

#include "platform/tunnel_component.h"

#include <QString>

#include <optional>

// The status texts of the tunnel's stages: the one place where a typed stage becomes the text
// that the status card shows and the log writes, and where the connected test is applied.
namespace norvane::tunnelstatus {

using Stage = TunnelComponent::Stage;

// "VpnStage." followed by the stage's name, e.g. "VpnStage.waitingConnection".
QString statusText(Stage stage);
// A stage query's answer: no answer or an unknown stage means the tunnel is down.
Stage queriedStage(std::optional<Stage> stage);
QString queriedStatus(std::optional<Stage> stage);
// A stage event: a refusal reads as disconnected, an unknown stage as no connection.
Stage reportedStage(Stage stage);
QString reportedStatus(Stage stage);
// The connected test: "vpnstage.connected" or "connected", in any letter case.
bool isConnectedStatus(const QString& statusText);

}  // namespace norvane::tunnelstatus
