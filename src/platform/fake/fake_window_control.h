#pragma once

#include "platform/window_control.h"

#include <QStringList>

#include <vector>

namespace norvane {

// Records "show" and "hide" calls; the window is ready when a test calls makeReady().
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
    void makeReady() {
        ready = true;
        auto actions = std::move(pending);
        pending.clear();
        for (auto& action : actions) action();
    }

    QStringList calls;
    bool ready = false;
    std::vector<std::function<void()>> pending;
};

}  // namespace norvane
