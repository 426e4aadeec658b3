#pragma once

// The dashboard's surroundings in tests: a scratch home, in-memory token store, fake data
// protection, browser, tunnel and tray, recorded rule-tool runs, and the account service plus
// the public-IP service on one in-test server (empty account by default).
#include "app/navigation.h"
#include "app/system_tray.h"
#include "core/timings.h"
#include "platform/clock.h"
#include "platform/platform.h"
#include "platform/windows/netsh_rule_tool.h"
#include "screens/dashboard_screen.h"
#include "services/api_service.h"
#include "services/kill_switch.h"
#include "services/vpn_service.h"
#include "support/await_task.h"
#include "support/fakes/fake_data_protection.h"
#include "support/fakes/fake_tray.h"
#include "support/fakes/fake_tunnel_component.h"
#include "support/fakes/fake_url_launcher.h"
#include "support/fakes/recording_command_runner.h"
#include "support/scratch_home.h"
#include "support/test_environment.h"
#include "support/test_http_server.h"

#include <QJsonDocument>
#include <QTest>

#include <memory>

namespace norvane::test {

inline QJsonObject jsonObject(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}

inline std::optional<QString> storedValue(const QString& name) {
    return awaitTask(ApiService::getCredential(name));
}

inline QList<QByteArray> targets(const TestHttpServer& server) {
    QList<QByteArray> list;
    for (const RecordedRequest& request : server.requests) list.append(request.target);
    return list;
}

struct DashboardWorld {
    ScratchHome home;
    LogCapture log;
    MemorySecureStore* store = nullptr;
    FakeUrlLauncher* launcher = nullptr;
    FakeTunnelComponent* tunnel = nullptr;
    RecordingCommandRunner* runner = nullptr;
    FakeTray* tray = nullptr;
    std::unique_ptr<KillSwitch> killSwitch;
    TestHttpServer server;
    bool listening = false;

    DashboardWorld() {
        setTimings(shortTimings());
        store = installMemorySecureStore();
        store->entries.insert(QStringLiteral("jwt_token"), QStringLiteral("tok-1"));
        Seam<DataProtection>::install(std::make_unique<FakeDataProtection>());
        Seam<Clock>::install(std::make_unique<SystemClock>());
        launcher = Seam<UrlLauncher>::install(std::make_unique<FakeUrlLauncher>());
        VpnService::_initialized = false;
        tunnel = Seam<TunnelComponent>::install(std::make_unique<FakeTunnelComponent>());
        runner = Seam<CommandRunner>::install(std::make_unique<RecordingCommandRunner>());
        Seam<RuleTool>::install(std::make_unique<NetshRuleTool>("C:\\Windows\\System32\\cmd.exe"));
        killSwitch = std::make_unique<KillSwitch>();
        tray = Seam<Tray>::install(std::make_unique<FakeTray>());
        _trayInitialized = false;
        awaitTask(initSystemTray());
        listening = server.listen();
        useServiceAt(server.baseUrl());
        setLists("[]", "[]", "[]");
        server.setRoute("GET", "/ip",
                        Route{200, {{"Content-Type", "text/plain"}}, "198.51.100.7\n"});
        Navigation::instance()->setCurrentScreen({});
    }

    ~DashboardWorld() {
        // Ends any kill-switch monitor a test started.
        killSwitch.reset();
    }

    void setLists(const QByteArray& products, const QByteArray& servers, const QByteArray& plans) {
        server.setRoute("GET", "/api/products", Route::json("{\"products\":" + products + "}"));
        server.setRoute("GET", "/api/servers", Route::json("{\"servers\":" + servers + "}"));
        server.setRoute("GET", "/api/plans", Route::json("{\"plans\":" + plans + "}"));
    }

    int requestsTo(const QByteArray& target) const { return int(targets(server).count(target)); }

    // A dashboard whose start-up restore and first load have ended.
    std::unique_ptr<DashboardScreen> startedDashboard() {
        auto screen = std::make_unique<DashboardScreen>();
        [&] { QTRY_VERIFY(!screen->isLoading()); }();
        return screen;
    }
};

}  // namespace norvane::test
