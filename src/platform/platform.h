#pragma once

#include "platform/clock.h"
#include "platform/command_runner.h"
#include "platform/data_protection.h"
#include "platform/secure_store.h"
#include "platform/tray.h"
#include "platform/tunnel_component.h"
#include "platform/url_launcher.h"
#include "platform/window_control.h"

#include <QtGlobal>

#include <memory>
#include <typeinfo>

namespace norvane {

// The one place where the client finds its platform facilities. The app installs the native
// ones at start (installNativePlatform); tests install fakes. Using a facility that nobody
// installed is a programming error and stops the process with its name.
template <class Interface>
class Seam {
public:
    static Interface& get() {
        if (!instance()) qFatal("Platform facility not installed: %s", typeid(Interface).name());
        return *instance();
    }
    static bool installed() { return instance() != nullptr; }
    // Installs `implementation` and answers it, so the caller can keep a typed handle.
    template <class Implementation>
    static Implementation* install(std::unique_ptr<Implementation> implementation) {
        Implementation* raw = implementation.get();
        instance() = std::move(implementation);
        return raw;
    }

private:
    static std::unique_ptr<Interface>& instance() {
        static std::unique_ptr<Interface> value;
        return value;
    }
};

// Installs this operating system's facilities (defined once per platform directory).
void installNativePlatform();

}  // namespace norvane
