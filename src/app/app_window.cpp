#include "app/app_window.h"

#include "platform/platform.h"

#include <QTimer>

namespace norvane {

WindowControl& appWindow() { return Seam<WindowControl>::get(); }

void QuickWindowControl::attach(QQuickWindow* window) {
    window_ = window;
    if (!window_) return;
    // The scene graph of a hidden window does not render; the first frame is the moment the
    // root and its start screen have been built, which the next event loop pass marks.
    QTimer::singleShot(0, window_, [this] { markReady(); });
}

void QuickWindowControl::show() {
    if (!window_) return;
    window_->show();
    window_->raise();
    window_->requestActivate();
}

void QuickWindowControl::hide() {
    if (window_) window_->hide();
}

void QuickWindowControl::whenReady(std::function<void()> action) {
    if (ready_) {
        action();
        return;
    }
    pending_.push_back(std::move(action));
}

void QuickWindowControl::markReady() {
    if (ready_) return;
    ready_ = true;
    auto actions = std::move(pending_);
    pending_.clear();
    for (auto& action : actions) action();
}

}  // namespace norvane
