#pragma once

#include <functional>

namespace norvane {

// The main window as the shell drives it.
class WindowControl {
public:
    virtual ~WindowControl() = default;
    // Shows the window (restoring it when minimised) and brings it to the front; does not wait.
    virtual void show() = 0;
    // Hides the window; the process, the tray and the tunnel go on. Does not wait.
    virtual void hide() = 0;
    // Runs `action` once, when the first frame of the user interface is ready to be shown
    // (at once if it already is).
    virtual void whenReady(std::function<void()> action) = 0;
    // From now on a request to close the window (its close button, the window manager) runs
    // `action` instead of closing it; the window stays as it is unless the action changes it.
    virtual void onCloseRequested(std::function<void()> action) = 0;
};

}  // namespace norvane
