#include "platform/desktop_url_launcher.h"
#include "platform/keychain_secure_store.h"
#include "platform/platform.h"
#include "platform/windows/dpapi_win32.h"
#include "platform/windows/windows_data_protection.h"

namespace norvane {

void installNativePlatform() {
    Seam<SecureStore>::install(std::make_unique<KeychainSecureStore>(QStringLiteral("norvane")));
    Seam<DataProtection>::install(
        std::make_unique<WindowsDataProtection>(win32::protectForUser, win32::unprotectForUser));
    Seam<UrlLauncher>::install(std::make_unique<DesktopUrlLauncher>());
    Seam<Clock>::install(std::make_unique<SystemClock>());
}

}  // namespace norvane
