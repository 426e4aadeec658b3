#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>

#include <QCoroTask>

namespace norvane {

class ApiService;
class Navigation;

// The start screen's state. Made before the user interface loads, it reads what the first screen
// needs from the user's stores, all at once: the session token and the remembered sign-in. Then
// it names the screen to show: the dashboard (a non-empty token) or the sign-in screen, which
// takes the remembered sign-in from this read instead of reading it again. The decision is made
// once; only the screen named by `screen` is ever built.
class AuthGate : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The start screen's state is made before the user interface loads")
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY decided)
    Q_PROPERTY(bool hasToken READ hasToken NOTIFY decided)
    // The content to show: "" while loading, then "login" or "dashboard".
    Q_PROPERTY(QString screen READ screen NOTIFY decided)

public:
    // Starts the reads at once. The remembered sign-in goes to the sign-in screen through
    // `navigation`.
    AuthGate(ApiService& api, Navigation& navigation, QObject* parent = nullptr);

    bool isLoading() const { return _isLoading; }
    bool hasToken() const { return _hasToken; }
    QString screen() const;

    // Resolves once the screen is decided (at once when it is) and its content has been built.
    QCoro::Task<> decision();

signals:
    void decided();

private:
    QCoro::Task<> _checkToken();

    ApiService& api_;
    Navigation& navigation_;
    bool _isLoading = true;
    bool _hasToken = false;
};

}  // namespace norvane
