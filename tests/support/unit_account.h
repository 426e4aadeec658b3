#pragma once

// A client of fakes whose account service is a local test server: the world of the tests of the
// account-service requests and of what the client keeps between runs.
#include "core/timings.h"
#include "support/fake_platform.h"
#include "support/test_environment.h"
#include "support/test_http_server.h"

#include <functional>
#include <memory>

namespace norvane::test {

// Puts a test's own double in the platform's `slot` (inside a TestClient's `adjust`) and answers
// it, for the test to reach it by its type.
template <class Facility, class Double>
Double* replaceWith(std::unique_ptr<Facility>& slot, std::unique_ptr<Double> made) {
    Double* handle = made.get();
    slot = std::move(made);
    return handle;
}

struct AccountWorld {
    // `adjust` may replace facilities of the platform before the client is made (TestClient).
    explicit AccountWorld(const std::function<void(Platform&)>& adjust = {}) : client(adjust) {}

    // Shortens the timings and points the client's endpoints at the server; false when the
    // server cannot listen.
    bool start() {
        setTimings(shortTimings());
        if (!server.listen()) return false;
        useServiceAt(server.baseUrl());
        return true;
    }

    ApiService& api() { return client->api; }

    TestClient client;
    TestHttpServer server;
};

}  // namespace norvane::test
