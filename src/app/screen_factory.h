#pragma once

#include "screens/change_password_screen.h"
#include "screens/dashboard_screen.h"
#include "screens/login_screen.h"

#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace norvane {

class ApiService;
class Connection;
class Navigation;
class SessionEvents;
class UrlLauncher;

// Makes the screens' state objects with what each of them uses. A view asks for its state as it
// is built and passes itself as the owner, so the state lives exactly as long as the view; the
// screen counts as shown from then on.
class ScreenFactory : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the client's composition root")
public:
    ScreenFactory(ApiService& api, Connection& connection, Navigation& navigation,
                  SessionEvents& sessionEvents, UrlLauncher& urlLauncher,
                  QObject* parent = nullptr);

    Q_INVOKABLE norvane::LoginScreen* login(QObject* view);
    Q_INVOKABLE norvane::ChangePasswordScreen* changePassword(QObject* view);
    Q_INVOKABLE norvane::DashboardScreen* dashboard(QObject* view);

private:
    ApiService& api_;
    Connection& connection_;
    Navigation& navigation_;
    SessionEvents& sessionEvents_;
    UrlLauncher& urlLauncher_;
};

}  // namespace norvane
