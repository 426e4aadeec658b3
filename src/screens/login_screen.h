#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace norvane {

class ApiService;
class Navigation;
class UrlLauncher;

// The e-mail address and password remembered by an earlier sign-in; either may be missing.
struct SavedSignIn {
    std::optional<QString> email;
    std::optional<QString> password;
};

// The sign-in screen's state. Created with the view; it prefills the form from the credential
// store at once. A successful sign-in stores the session token, remembers or forgets the e-mail
// address and password, and replaces the screen with the change-password screen (temporary
// password) or the dashboard.
class LoginScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the screen factory")
    // The two text fields, bound both ways.
    Q_PROPERTY(QString email READ email WRITE setEmail NOTIFY emailChanged)
    Q_PROPERTY(QString password READ password WRITE setPassword NOTIFY passwordChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool rememberMe READ rememberMe NOTIFY rememberMeChanged)
    Q_PROPERTY(bool obscurePassword READ obscurePassword NOTIFY obscurePasswordChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    // Why the user is here again, e.g. after the service ended the session; "" for none.
    Q_PROPERTY(QString notice READ notice CONSTANT)
    // What the view draws from them.
    Q_PROPERTY(bool errorVisible READ errorVisible NOTIFY errorChanged)
    Q_PROPERTY(bool loginEnabled READ loginEnabled NOTIFY isLoadingChanged)
    Q_PROPERTY(bool loginShowsProgress READ loginShowsProgress NOTIFY isLoadingChanged)

public:
    // Takes the notice and the remembered sign-in that `navigation` carries for it, if any.
    LoginScreen(ApiService& api, Navigation& navigation, UrlLauncher& urlLauncher,
                QObject* parent = nullptr);

    QString email() const { return _email; }
    void setEmail(const QString& value);
    QString password() const { return _password; }
    void setPassword(const QString& value);
    bool isLoading() const { return _isLoading; }
    bool rememberMe() const { return _rememberMe; }
    bool obscurePassword() const { return _obscurePassword; }
    QString error() const { return _error; }
    QString notice() const { return _notice; }
    // Reads the remembered sign-in from the credential store (both values at once). Never fails.
    static QCoro::Task<SavedSignIn> readSavedSignIn(ApiService& api);
    // The notice after the service has ended the session (a 401 on any screen).
    static QString sessionEndedNotice() {
        return QStringLiteral("Your session has ended. Please sign in again.");
    }
    bool errorVisible() const { return !_error.isEmpty(); }
    bool loginEnabled() const { return !_isLoading; }
    bool loginShowsProgress() const { return _isLoading; }

    // The sign-in button. Ignored while a sign-in is under way.
    Q_INVOKABLE void _login();
    // The "Sign up" link: the account service's sign-up page in the browser.
    Q_INVOKABLE void _launchSignup();
    Q_INVOKABLE void toggleRememberMe();

    // After a forced change of password: when the sign-in remembered the temporary password,
    // the new one takes its place, so the next prefilled sign-in works. Never fails.
    static QCoro::Task<> replaceRememberedPassword(ApiService& api, QString newPassword);
    Q_INVOKABLE void toggleObscurePassword();

signals:
    void emailChanged();
    void passwordChanged();
    void isLoadingChanged();
    void rememberMeChanged();
    void obscurePasswordChanged();
    void errorChanged();

private:
    QCoro::Task<> _loadSavedCredentials();
    void fillFrom(const SavedSignIn& signIn);
    QCoro::Task<> signIn();
    QCoro::Task<> openSignup();
    void setLoading(bool value);
    void setError(const QString& value);
    void setRememberMe(bool value);

    QString _email;
    QString _password;
    bool _isLoading = false;
    bool _rememberMe = false;
    bool _obscurePassword = true;
    QString _error;
    ApiService& api_;
    Navigation& navigation_;
    UrlLauncher& urlLauncher_;
    QString _notice;
};

}  // namespace norvane
