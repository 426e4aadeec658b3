#pragma once

#include "platform/window_control.h"

#include <QStringList>

#include <vector>

namespace norvane {

// Records "show" and "hide" calls; the window is ready when a test calls makeReady(), and a test
// closes it with requestClose().
class FakeWindowControl : public WindowControl {
public:
    void show() override { calls.append(QStringLiteral("show")); }
    void hide() override { calls.append(QStringLiteral("hide")); }
    void whenReady(std::function<void()> action) override {
        if (ready) {
            action();
        } else {
            pending.push_back(std::move(action));
        }
    }
    void onCloseRequested(std::function<void()> action) override {
        closeAction = std::move(action);
    }
    void makeReady() {
        ready = true;
        auto actions = std::move(pending);
        pending.clear();
        for (auto& action : actions) action();
    }
    // What the user's close button does: the registered action, or a plain hide without one.
    void requestClose() {
        if (closeAction) {
            closeAction();
        } else {
            hide();
        }
    }

    QStringList calls;
    bool ready = false;
    std::vector<std::function<void()>> pending;
    std::function<void()> closeAction;
};

}  // namespace norvane
