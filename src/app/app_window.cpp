#include "app/app_window.h"

#include "platform/window_control.h"

#include <QEvent>
#include <QTimer>

namespace norvane {

void QuickWindowControl::attach(QQuickWindow* window) {
    if (window_) window_->removeEventFilter(this);
    window_ = window;
    if (!window_) return;
    window_->installEventFilter(this);
    // The scene graph of a hidden window does not render; the first frame is the moment the
    // root and its start screen have been built, which the next event loop pass marks.
    QTimer::singleShot(0, window_, [this] { markReady(); });
}

void QuickWindowControl::show() {
    if (!window_) return;
    if (window_->windowStates() & Qt::WindowMinimized) {
        window_->setWindowStates(window_->windowStates() & ~Qt::WindowMinimized);
    }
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

void QuickWindowControl::onCloseRequested(std::function<void()> action) {
    closeAction_ = std::move(action);
}

bool QuickWindowControl::eventFilter(QObject* watched, QEvent* event) {
    if (watched == window_ && event->type() == QEvent::Close && closeAction_) {
        // The window stays; the action decides what closing means.
        event->ignore();
        closeAction_();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

void QuickWindowControl::markReady() {
    if (ready_) return;
    ready_ = true;
    auto actions = std::move(pending_);
    pending_.clear();
    for (auto& action : actions) action();
}

}  // namespace norvane
