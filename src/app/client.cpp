/*
 * Builds the client's objects in member order, each from the platform's facilities and earlier
 * members; the rule tool and notifier go as pointers, the rest as references.
 */
#include "app/client.h"

namespace norvane {

Client::Client(Platform facilities)
    : platform(std::move(facilities)),
      api(*platform.secureStore, *platform.dataProtection, *platform.urlLauncher,
          *platform.clock, sessionEvents),
      killSwitch(*platform.tunnel, platform.ruleTool.get()),
      vpn(*platform.tunnel, killSwitch),
      connection(vpn, api),
      screens(api, connection, navigation, sessionEvents, *platform.urlLauncher),
      tray(*platform.tray, connection, *platform.window, *platform.processExit,
           platform.notifier.get()) {}

}  // namespace norvane
