#pragma once

namespace norvane {

struct Platform;

// The text of the error every connect gets in the demo mode.
inline constexpr char kDemoConnectRefusal[] = "Connecting is disabled in this demo mode";

// The demo mode on a developer's own machine (`norvane --no-tunnel`, started by
// `scripts/demo --host`): the client talks to the local account service but never changes the
// machine's network. Replaces the platform's tunnel component with one that reports no tunnel and
// refuses every start with kDemoConnectRefusal, and its rule tool with one that changes no rule.
void useDemoMode(Platform& platform);

}  // namespace norvane
