#pragma once

#include "platform/window_control.h"

#include <QPointer>
#include <QQuickWindow>

#include <vector>

namespace norvane {

// The process-wide handle of the window control.
WindowControl& appWindow();

// The window control over the QML main window. The window counts as ready once its first frame
// has been rendered; it is created hidden, so it is rendered off screen once for that.
class QuickWindowControl : public WindowControl {
public:
    void attach(QQuickWindow* window);
    void show() override;
    void hide() override;
    void whenReady(std::function<void()> action) override;

private:
    void markReady();

    QPointer<QQuickWindow> window_;
    bool ready_ = false;
    std::vector<std::function<void()>> pending_;
};

}  // namespace norvane
