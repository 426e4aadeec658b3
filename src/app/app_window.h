#pragma once

#include "platform/window_control.h"

#include <QObject>
#include <QPointer>
#include <QQuickWindow>

#include <vector>

namespace norvane {

// The window control over the QML main window. The window counts as ready once its first frame
// has been rendered; it is created hidden, so it is rendered off screen once for that.
class QuickWindowControl : public QObject, public WindowControl {
    Q_OBJECT
public:
    using QObject::QObject;

    void attach(QQuickWindow* window);
    void show() override;
    void hide() override;
    void whenReady(std::function<void()> action) override;
    void onCloseRequested(std::function<void()> action) override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void markReady();

    // Held as a QWindow: the filter still sees the window's last events from ~QWindow, when it
    // is no longer a QQuickWindow.
    QPointer<QWindow> window_;
    bool ready_ = false;
    std::vector<std::function<void()>> pending_;
    std::function<void()> closeAction_;
};

}  // namespace norvane
