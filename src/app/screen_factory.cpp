/*
 * Builds each screen's state object with the services it uses. Each method first records its
 * screen as current in the navigation, then returns a new object parented to the calling view, so
 * the view owns it and its deletion deletes the state.
 */
#include "app/screen_factory.h"

#include "app/navigation.h"
#include "screens/change_password_screen.h"
#include "screens/dashboard_screen.h"
#include "screens/login_screen.h"

namespace norvane {

ScreenFactory::ScreenFactory(ApiService& api, Connection& connection, Navigation& navigation,
                             SessionEvents& sessionEvents, UrlLauncher& urlLauncher,
                             QObject* parent)
    : QObject(parent),
      api_(api),
      connection_(connection),
      navigation_(navigation),
      sessionEvents_(sessionEvents),
      urlLauncher_(urlLauncher) {}

LoginScreen* ScreenFactory::login(QObject* view) {
    // Recorded here as well as in replace(), so a view built without a replace() call, such as the
    // start screen's content, still updates the current screen.
    navigation_.setCurrentScreen(QStringLiteral("login"));
    return new LoginScreen(api_, navigation_, urlLauncher_, view);
}

ChangePasswordScreen* ScreenFactory::changePassword(QObject* view) {
    navigation_.setCurrentScreen(QStringLiteral("changePassword"));
    return new ChangePasswordScreen(api_, navigation_, sessionEvents_, view);
}

DashboardScreen* ScreenFactory::dashboard(QObject* view) {
    navigation_.setCurrentScreen(QStringLiteral("dashboard"));
    return new DashboardScreen(api_, connection_, navigation_, sessionEvents_, view);
}

}  // namespace norvane
