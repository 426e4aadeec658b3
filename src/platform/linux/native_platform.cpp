#include "platform/keychain_secure_store.h"
#include "platform/platform.h"

namespace norvane {

void installNativePlatform() {
    Seam<SecureStore>::install(std::make_unique<KeychainSecureStore>(QStringLiteral("norvane")));
    Seam<Clock>::install(std::make_unique<SystemClock>());
}

}  // namespace norvane
