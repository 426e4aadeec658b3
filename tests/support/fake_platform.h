#pragma once

// A client made of fakes: every platform facility replaced by the test double of
// tests/support/fakes, reachable by its type, and the client's objects made from them by the same
// composition root as the application's.
#include "app/client.h"
#include "support/fakes/fake_data_protection.h"
#include "support/fakes/fake_process_exit.h"
#include "support/fakes/fake_tray.h"
#include "support/fakes/fake_tunnel_component.h"
#include "support/fakes/fake_url_launcher.h"
#include "support/fakes/fake_window_control.h"
#include "support/fakes/fixed_clock.h"
#include "support/fakes/memory_secure_store.h"
#include "support/fakes/recording_command_runner.h"
#include "support/fakes/recording_rule_tool.h"
#include "platform/platform.h"

#include <functional>
#include <memory>

namespace norvane::test {

// The fakes of one platform. The Platform owns them; these handles stay valid as long as it
// (or the Client it went into) lives, unless a test replaces the facility.
struct Fakes {
    MemorySecureStore* store = nullptr;
    FakeDataProtection* protection = nullptr;
    FakeUrlLauncher* launcher = nullptr;
    FixedClock* clock = nullptr;
    RecordingCommandRunner* runner = nullptr;
    FakeTunnelComponent* tunnel = nullptr;
    RecordingRuleTool* rules = nullptr;
    FakeTray* tray = nullptr;
    FakeProcessExit* exit = nullptr;
    FakeWindowControl* window = nullptr;
};

// A platform of fakes, with no notifier (a test that listens for notifications sets one).
inline Platform fakePlatform(Fakes& fakes) {
    Platform platform;
    auto keep = [](auto& slot, auto*& handle, auto made) {
        handle = made.get();
        slot = std::move(made);
    };
    keep(platform.secureStore, fakes.store, std::make_unique<MemorySecureStore>());
    keep(platform.dataProtection, fakes.protection, std::make_unique<FakeDataProtection>());
    keep(platform.urlLauncher, fakes.launcher, std::make_unique<FakeUrlLauncher>());
    keep(platform.clock, fakes.clock, std::make_unique<FixedClock>());
    keep(platform.commandRunner, fakes.runner, std::make_unique<RecordingCommandRunner>());
    keep(platform.tunnel, fakes.tunnel, std::make_unique<FakeTunnelComponent>());
    keep(platform.ruleTool, fakes.rules, std::make_unique<RecordingRuleTool>());
    keep(platform.tray, fakes.tray, std::make_unique<FakeTray>());
    keep(platform.processExit, fakes.exit, std::make_unique<FakeProcessExit>());
    keep(platform.window, fakes.window, std::make_unique<FakeWindowControl>());
    return platform;
}

// A whole client of fakes. `adjust` may replace facilities before the client's objects are made
// (the handle in `fakes` of a replaced one is then stale).
struct TestClient {
    explicit TestClient(const std::function<void(Platform&)>& adjust = {}) {
        Platform platform = fakePlatform(fakes);
        if (adjust) adjust(platform);
        client = std::make_unique<Client>(std::move(platform));
    }

    Client& operator*() { return *client; }
    Client* operator->() { return client.get(); }

    Fakes fakes;
    std::unique_ptr<Client> client;
};

}  // namespace norvane::test
