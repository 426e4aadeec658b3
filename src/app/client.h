#pragma once

#include "app/navigation.h"
#include "app/screen_factory.h"
#include "app/system_tray.h"
#include "platform/platform.h"
#include "services/api_service.h"
#include "services/connection.h"
#include "services/kill_switch.h"
#include "services/session_events.h"
#include "services/vpn_service.h"

namespace norvane {

// The client's objects, each made once with the ones it uses, in the order they depend on each
// other (and destroyed in the reverse order). main makes one from the native platform; a test
// makes one from fakes, or only the few objects it needs.
struct Client {
    explicit Client(Platform facilities);
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    Platform platform;
    SessionEvents sessionEvents;
    ApiService api;
    KillSwitch killSwitch;
    VpnService vpn;
    Connection connection;
    Navigation navigation;
    ScreenFactory screens;
    SystemTray tray;
};

}  // namespace norvane
