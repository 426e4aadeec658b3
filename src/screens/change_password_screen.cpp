#include "screens/change_password_screen.h"

#include "app/navigation.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/log.h"
#include "screens/login_screen.h"
#include "services/api_service.h"
#include "services/session_events.h"

#include <QJsonObject>
#include <QPointer>

namespace norvane {

void ChangePasswordScreen::setNewPassword(const QString& value) {
    if (_newPassword == value) return;
    _newPassword = value;
    emit newPasswordChanged();
}

void ChangePasswordScreen::setConfirmPassword(const QString& value) {
    if (_confirmPassword == value) return;
    _confirmPassword = value;
    emit confirmPasswordChanged();
}

void ChangePasswordScreen::setLoading(bool value) {
    if (_isLoading == value) return;
    _isLoading = value;
    emit isLoadingChanged();
}

void ChangePasswordScreen::setError(const QString& value) {
    if (_error == value) return;
    _error = value;
    emit errorChanged();
}

void ChangePasswordScreen::toggleObscureNew() {
    _obscureNew = !_obscureNew;
    emit obscureNewChanged();
}

void ChangePasswordScreen::toggleObscureConfirm() {
    _obscureConfirm = !_obscureConfirm;
    emit obscureConfirmChanged();
}

void ChangePasswordScreen::_submit() {
    if (_isLoading) return;
    const QString newPassword = _newPassword.trimmed();
    const QString confirmation = _confirmPassword.trimmed();
    if (newPassword.isEmpty()) {
        setError(QStringLiteral("Please enter a new password."));
        return;
    }
    if (newPassword.size() < kMinimumLength) {
        setError(QStringLiteral("Password must be at least 8 characters."));
        return;
    }
    if (newPassword != confirmation) {
        setError(QStringLiteral("Passwords do not match."));
        return;
    }
    detach(send(newPassword));
}

ChangePasswordScreen::ChangePasswordScreen(ApiService& api, Navigation& navigation,
                                           SessionEvents& sessionEvents, QObject* parent)
    : QObject(parent), api_(api), navigation_(navigation), sessionEvents_(sessionEvents) {}

QCoro::Task<> ChangePasswordScreen::send(QString newPassword) {
    QPointer<ChangePasswordScreen> self = this;
    // Outlive this screen: the end of a session and the remembered password are seen through.
    ApiService& api = api_;
    Navigation& navigation = navigation_;
    setLoading(true);
    setError(QString());
    // The service answers a token it no longer takes with 401, whose reply still has an "error":
    // the session is over, and the user signs in again rather than read that text.
    bool rejected = false;
    const QMetaObject::Connection watch =
        connect(&sessionEvents_, &SessionEvents::rejected, this,
                [&rejected] { rejected = true; });
    try {
        const QJsonObject reply = co_await api.changePassword(newPassword);
        QObject::disconnect(watch);
        if (rejected) {
            co_await endSession(api);
            if (!self) co_return;
            // Replacing the screen discards this object: nothing of it is touched afterwards.
            setLoading(false);
            navigation.replace(QStringLiteral("login"), LoginScreen::sessionEndedNotice());
            co_return;
        }
        const QJsonValue success = reply.value(QLatin1String("success"));
        if (success.isBool() && success.toBool()) {
            // The service now knows only the new password; a remembered temporary one must go
            // even when the screen has been closed meanwhile.
            co_await LoginScreen::replaceRememberedPassword(api, newPassword);
            if (!self) co_return;
            // Replacing the screen discards this object: nothing of it is touched afterwards.
            setLoading(false);
            navigation.replace(QStringLiteral("dashboard"));
            co_return;
        }
        if (!self) co_return;
        const QJsonValue message = reply.value(QLatin1String("error"));
        if (message.isUndefined() || message.isNull()) {
            setError(QStringLiteral("Failed to change password."));
        } else if (!message.isString()) {
            throw TypeError(QStringLiteral("TypeError: error is not text"));
        } else {
            setError(message.toString());
        }
    } catch (...) {
        QObject::disconnect(watch);
        if (!self) co_return;
        setError(QStringLiteral("Connection error. Please try again."));
    }
    if (!self) co_return;
    setLoading(false);
}

QCoro::Task<> ChangePasswordScreen::endSession(ApiService& api) {
    try {
        co_await api.deleteToken();
    } catch (const std::exception& error) {
        // A session the service has ended is left all the same.
        logLine(QStringLiteral("Logout error: ") + errorText(error));
    }
    co_await api.clearConfigs();
}

}  // namespace norvane
