/*
 * Maps each tunnel stage to its wire code and back through one shared table, so the two directions
 * always agree.
 */
#include "platform/tunnel_component.h"

#include <array>
#include <utility>

namespace norvane {
namespace {

using Stage = TunnelComponent::Stage;

// Unknown has no entry, so stageCode answers an empty string for it and stageFromCode reaches it
// only by falling through.
constexpr std::array<std::pair<Stage, const char*>, 11> kCodes{{
    {Stage::Connected, "connected"},
    {Stage::Connecting, "connecting"},
    {Stage::Disconnecting, "disconnecting"},
    {Stage::Disconnected, "disconnected"},
    {Stage::WaitingConnection, "wait_connection"},
    {Stage::Authenticating, "authenticating"},
    {Stage::Reconnect, "reconnect"},
    {Stage::NoConnection, "no_connection"},
    {Stage::Preparing, "prepare"},
    {Stage::Denied, "denied"},
    {Stage::Exiting, "exiting"},
}};

}  // namespace

QString stageCode(Stage stage) {
    for (const auto& [known, code] : kCodes) {
        if (known == stage) return QLatin1String(code);
    }
    return {};
}

// The match is exact and case-sensitive: "Connected" gives Unknown.
Stage stageFromCode(const QString& code) {
    for (const auto& [stage, known] : kCodes) {
        if (code == QLatin1String(known)) return stage;
    }
    return Stage::Unknown;
}

}  // namespace norvane
