#pragma once

// The world of the tests that drive the real QML: a client of fakes in a home of its own, beside
// a local account service that the client's endpoints point at, and its window once opened.
#include "app/norvane_app.h"
#include "core/timings.h"
#include "support/await_task.h"
#include "support/fake_platform.h"
#include "support/scratch_home.h"
#include "support/test_environment.h"
#include "support/test_http_server.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSize>
#include <QTest>

#include <functional>
#include <memory>

namespace norvane::test {

// No request of this process is still waiting for its reply, and what the replies that have
// finished resume (posted, not run inside the reply's signal) has run. The client's coroutines go
// on from a reply without a way to tell that their object is gone (the configuration cache's
// background run among them), so a client is destroyed only once this holds. Every request has
// a time limit, after which its reply is finished too.
inline bool noReplyUnderWay() {
    QCoreApplication::sendPostedEvents();
    const auto managers = QCoreApplication::instance()->findChildren<QNetworkAccessManager*>(
        QString(), Qt::FindDirectChildrenOnly);
    for (const QNetworkAccessManager* manager : managers) {
        for (const QNetworkReply* reply : manager->findChildren<QNetworkReply*>()) {
            if (!reply->isFinished()) return false;
        }
    }
    return true;
}

// Waits until a client may be destroyed (see noReplyUnderWay): long enough for a request at the
// client's own time limit.
inline void waitUntilNoReplyUnderWay() {
    QTRY_VERIFY_WITH_TIMEOUT(noReplyUnderWay(), int(timings().requestTimeout.count()) + 5'000);
}

// A base for a view test case: makeWorld() in init(), dropWorld() in cleanup(). Between them the
// helpers find the window's items by objectName and act on them as the user would.
class ViewFixture {
protected:
    // A fresh world with its window not loaded yet; `adjust` may replace facilities of the
    // platform before the client's objects are made (see TestClient). Drops any earlier one
    // first: two homes cannot be in force at once.
    void makeWorld(const std::function<void(Platform&)>& adjust = {}) {
        dropWorld();
        world_ = std::make_unique<World>(adjust);
        QVERIFY(world_->listening);
    }
    // Closes the window and clears the configuration cache (its background run stops at its next
    // step, and writes nothing into the next test's home); once nothing waits for a reply, the
    // client, the log, the service and the home go.
    void dropWorld() {
        if (world_) {
            closeWindow();
            awaitTask(client().api.clearConfigs());
            waitUntilNoReplyUnderWay();
        }
        world_.reset();
    }

    // Loads the window around the client, shows it (at `size` when one is given) and waits until
    // `screen` is the one on show.
    void open(const QString& screen, QSize size = {}) {
        world_->app = std::make_unique<NorvaneApp>(client());
        world_->app->run();
        QVERIFY(window());
        if (size.isValid()) window()->resize(size);
        window()->show();
        window()->requestActivate();
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QTRY_COMPARE(client().navigation.currentScreen(), screen);
    }
    // Closes the window (and its screens' states); the client stays as it is.
    void closeWindow() { world_->app.reset(); }

    Client& client() { return *world_->client; }
    Fakes& fakes() { return world_->client.fakes; }
    TestHttpServer& server() { return world_->server; }
    LogCapture& log() { return world_->log; }
    QQuickWindow* window() const { return world_->app ? world_->app->window() : nullptr; }

    QQuickItem* item(const QString& name) const {
        QQuickItem* found = findQuickItem(window()->contentItem(), name);
        if (!found) qWarning("no item %s", qPrintable(name));
        return found;
    }
    // The item exists and is visible (without a warning when it does not exist).
    bool shown(const QString& name) const {
        QQuickItem* found = findQuickItem(window()->contentItem(), name);
        return found && found->isVisible();
    }
    QString text(const QString& name) const {
        QQuickItem* found = item(name);
        return found ? found->property("text").toString() : QString();
    }
    QString focusedName() const {
        QQuickItem* focused = window()->activeFocusItem();
        return focused ? focused->objectName() : QString();
    }
    void click(QQuickItem* target) {
        QVERIFY(target);
        QVERIFY(target->isVisible());
        QTest::mouseClick(window(), Qt::LeftButton, {}, centreOf(target));
    }

private:
    // Declared in the order they are needed; destroyed in the reverse one.
    struct World {
        explicit World(const std::function<void(Platform&)>& adjust) : client(adjust) {
            listening = server.listen();
            useServiceAt(server.baseUrl());
        }
        ScratchHome home;
        TestHttpServer server;
        LogCapture log;
        TestClient client;
        std::unique_ptr<NorvaneApp> app;
        bool listening = false;
    };
    std::unique_ptr<World> world_;
};

}  // namespace norvane::test
