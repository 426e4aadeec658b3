#pragma once

// The dashboard's surroundings in tests: a scratch home, a client made of fakes (in-memory token
// store, fake data protection, browser, tunnel and tray, recorded rule-tool runs through the
// netsh rule tool), and the account service plus the public-IP service on one in-test server
// (empty account by default).
#include "platform/clock.h"
#include "platform/windows/netsh_rule_tool.h"
#include "screens/dashboard_screen.h"
#include "support/await_task.h"
#include "support/fake_platform.h"
#include "support/scratch_home.h"
#include "support/test_environment.h"
#include "support/test_http_server.h"

#include <QJsonDocument>
#include <QTest>

#include <functional>
#include <memory>

namespace norvane::test {

inline QJsonObject jsonObject(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}

inline QList<QByteArray> targets(const TestHttpServer& server) {
    QList<QByteArray> list;
    for (const RecordedRequest& request : server.requests) list.append(request.target);
    return list;
}

struct DashboardWorld {
    ScratchHome home;
    LogCapture log;
    TestHttpServer server;
    bool listening = false;
    std::unique_ptr<TestClient> made;
    MemorySecureStore* store = nullptr;
    FakeUrlLauncher* launcher = nullptr;
    FakeTunnelComponent* tunnel = nullptr;
    RecordingCommandRunner* runner = nullptr;
    FakeTray* tray = nullptr;

    // `adjust` may replace facilities before the client is made; a replaced secure store must
    // still be a MemorySecureStore.
    explicit DashboardWorld(const std::function<void(Platform&)>& adjust = {}) {
        setTimings(shortTimings());
        made = std::make_unique<TestClient>([&](Platform& platform) {
            platform.clock = std::make_unique<SystemClock>();
            platform.ruleTool = std::make_unique<NetshRuleTool>(
                *platform.commandRunner, QStringLiteral("C:\\Windows\\System32\\cmd.exe"));
            if (adjust) adjust(platform);
            store = dynamic_cast<MemorySecureStore*>(platform.secureStore.get());
        });
        store->entries.insert(QStringLiteral("jwt_token"), QStringLiteral("tok-1"));
        launcher = made->fakes.launcher;
        tunnel = made->fakes.tunnel;
        runner = made->fakes.runner;
        tray = made->fakes.tray;
        awaitTask(client().tray.initSystemTray());
        listening = server.listen();
        useServiceAt(server.baseUrl());
        setLists("[]", "[]", "[]");
        server.setRoute("GET", "/ip",
                        Route{200, {{"Content-Type", "text/plain"}}, "198.51.100.7\n"});
    }

    ~DashboardWorld() {
        // The client goes first: it ends any kill-switch monitor a test started.
        made.reset();
    }

    Client& client() { return **made; }
    ApiService& api() { return client().api; }
    Connection& connection() { return client().connection; }

    std::optional<QString> storedValue(const QString& name) {
        return awaitTask(api().getCredential(name));
    }

    void setLists(const QByteArray& products, const QByteArray& servers, const QByteArray& plans) {
        server.setRoute("GET", "/api/products", Route::json("{\"products\":" + products + "}"));
        server.setRoute("GET", "/api/servers", Route::json("{\"servers\":" + servers + "}"));
        server.setRoute("GET", "/api/plans", Route::json("{\"plans\":" + plans + "}"));
    }

    int requestsTo(const QByteArray& target) const { return int(targets(server).count(target)); }

    // A dashboard as the screen factory makes one: it starts its restore and first load.
    std::unique_ptr<DashboardScreen> dashboard() {
        Client& c = client();
        return std::make_unique<DashboardScreen>(c.api, c.connection, c.navigation,
                                                 c.sessionEvents);
    }

    // A dashboard whose start-up restore and first load have ended.
    std::unique_ptr<DashboardScreen> startedDashboard() {
        auto screen = dashboard();
        [&] { QTRY_VERIFY(!screen->isLoading()); }();
        return screen;
    }
};

}  // namespace norvane::test
