#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QString>

#include <QCoroTask>

namespace norvane {

class ApiService;
class Navigation;
class SessionEvents;

// The change-password screen's state: a customer who signed in with a temporary password sets
// a permanent one. Local checks first (empty, too short, no match), then the account service;
// on success the screen is replaced by the dashboard. There is no way back and no skipping.
class ChangePasswordScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the screen factory")
    // The two password fields, bound both ways.
    Q_PROPERTY(QString newPassword READ newPassword WRITE setNewPassword NOTIFY newPasswordChanged)
    Q_PROPERTY(QString confirmPassword READ confirmPassword WRITE setConfirmPassword NOTIFY
                   confirmPasswordChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    Q_PROPERTY(bool obscureNew READ obscureNew NOTIFY obscureNewChanged)
    Q_PROPERTY(bool obscureConfirm READ obscureConfirm NOTIFY obscureConfirmChanged)
    Q_PROPERTY(QString error READ error NOTIFY errorChanged)
    // What the view draws from them.
    Q_PROPERTY(bool errorVisible READ errorVisible NOTIFY errorChanged)
    Q_PROPERTY(bool submitEnabled READ submitEnabled NOTIFY isLoadingChanged)
    Q_PROPERTY(bool submitShowsProgress READ submitShowsProgress NOTIFY isLoadingChanged)

public:
    // The shortest permanent password, in UTF-16 code units after trimming.
    static constexpr int kMinimumLength = 8;

    ChangePasswordScreen(ApiService& api, Navigation& navigation, SessionEvents& sessionEvents,
                         QObject* parent = nullptr);

    QString newPassword() const { return _newPassword; }
    void setNewPassword(const QString& value);
    QString confirmPassword() const { return _confirmPassword; }
    void setConfirmPassword(const QString& value);
    bool isLoading() const { return _isLoading; }
    bool obscureNew() const { return _obscureNew; }
    bool obscureConfirm() const { return _obscureConfirm; }
    QString error() const { return _error; }
    bool errorVisible() const { return !_error.isEmpty(); }
    bool submitEnabled() const { return !_isLoading; }
    bool submitShowsProgress() const { return _isLoading; }

    // The "Set Password" button. Ignored while a request is under way.
    Q_INVOKABLE void _submit();
    Q_INVOKABLE void toggleObscureNew();
    Q_INVOKABLE void toggleObscureConfirm();

signals:
    void newPasswordChanged();
    void confirmPasswordChanged();
    void isLoadingChanged();
    void obscureNewChanged();
    void obscureConfirmChanged();
    void errorChanged();

private:
    QCoro::Task<> send(QString newPassword);
    // The service no longer takes the session: the token and the cached configurations go (even
    // when the screen has been closed meanwhile), and the next sign-in screen says why.
    static QCoro::Task<> endSession(ApiService& api);
    void setLoading(bool value);
    void setError(const QString& value);

    ApiService& api_;
    Navigation& navigation_;
    SessionEvents& sessionEvents_;
    QString _newPassword;
    QString _confirmPassword;
    bool _isLoading = false;
    bool _obscureNew = true;
    bool _obscureConfirm = true;
    QString _error;
};

}  // namespace norvane
