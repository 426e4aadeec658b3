#pragma once

#include "platform/clock.h"
#include "platform/command_runner.h"
#include "platform/data_protection.h"
#include "platform/notifier.h"
#include "platform/process_exit.h"
#include "platform/rule_tool.h"
#include "platform/secure_store.h"
#include "platform/tray.h"
#include "platform/tunnel_component.h"
#include "platform/url_launcher.h"
#include "platform/window_control.h"

#include <memory>

namespace norvane {

// The operating system's facilities one client uses. The composition root makes the native ones
// (makeNativePlatform) and tests make fakes; every object that uses a facility is handed it when
// it is made, and the Platform outlives them all.
struct Platform {
    std::unique_ptr<SecureStore> secureStore;
    std::unique_ptr<DataProtection> dataProtection;
    std::unique_ptr<UrlLauncher> urlLauncher;
    std::unique_ptr<Clock> clock;
    std::unique_ptr<CommandRunner> commandRunner;
    std::unique_ptr<TunnelComponent> tunnel;
    // None where the tunnel's privileged side keeps the kill switch itself (the Linux helper).
    std::unique_ptr<RuleTool> ruleTool;
    std::unique_ptr<Tray> tray;
    // None on a desktop without notifications.
    std::unique_ptr<Notifier> notifier;
    std::unique_ptr<ProcessExit> processExit;
    std::unique_ptr<WindowControl> window;
};

// This operating system's facilities (defined once per platform directory).
Platform makeNativePlatform();

}  // namespace norvane
