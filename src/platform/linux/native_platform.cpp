#include "platform/desktop_url_launcher.h"
#include "platform/keychain_secure_store.h"
#include "platform/linux/sodium_data_protection.h"
#include "platform/platform.h"

namespace norvane {

void installNativePlatform() {
    auto* secureStore = Seam<SecureStore>::install(
        std::make_unique<KeychainSecureStore>(QStringLiteral("norvane")));
    Seam<DataProtection>::install(std::make_unique<SodiumDataProtection>(*secureStore));
    Seam<UrlLauncher>::install(std::make_unique<DesktopUrlLauncher>());
    Seam<Clock>::install(std::make_unique<SystemClock>());
}

}  // namespace norvane
