#include "app/auth_gate.h"

#include "core/errors.h"
#include "core/log.h"
#include "services/api_service.h"

#include <QPointer>

namespace norvane {

AuthGate::AuthGate(QObject* parent) : QObject(parent) { _checkToken(); }

QString AuthGate::screen() const {
    if (_isLoading) return {};
    return _hasToken ? QStringLiteral("dashboard") : QStringLiteral("login");
}

QCoro::Task<> AuthGate::_checkToken() {
    QPointer<AuthGate> self = this;
    std::optional<QString> token;
    try {
        token = co_await ApiService::getToken();
    } catch (const std::exception& error) {
        // An unreadable store counts as no session: the user can sign in again.
        logLine(QStringLiteral("Token read error: ") + errorText(error));
    }
    if (!self) co_return;
    _hasToken = token.has_value() && !token->isEmpty();
    _isLoading = false;
    emit decided();
}

}  // namespace norvane
