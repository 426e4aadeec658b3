#include "platform/keychain_secure_store.h"
#include "platform/platform.h"
#include "platform/process_command_runner.h"
#include "platform/process_exit.h"
#include "platform/system_tray_icon.h"

namespace norvane {

void installNativePlatform() {
    Seam<SecureStore>::install(std::make_unique<KeychainSecureStore>(QStringLiteral("norvane")));
    Seam<Clock>::install(std::make_unique<SystemClock>());
    Seam<CommandRunner>::install(std::make_unique<ProcessCommandRunner>());
    Seam<Tray>::install(std::make_unique<SystemTrayIcon>());
    Seam<ProcessExit>::install(std::make_unique<ApplicationExit>());
}

}  // namespace norvane
