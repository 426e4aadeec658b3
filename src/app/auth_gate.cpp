#include "app/auth_gate.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/log.h"
#include "app/navigation.h"
#include "screens/login_screen.h"
#include "services/api_service.h"


namespace norvane {

AuthGate::AuthGate(ApiService& api, Navigation& navigation, QObject* parent)
    : QObject(parent), api_(api), navigation_(navigation) {
    detach(_checkToken());
}

QString AuthGate::screen() const {
    if (_isLoading) return {};
    return _hasToken ? QStringLiteral("dashboard") : QStringLiteral("login");
}

QCoro::Task<> AuthGate::decision() {
    if (!_isLoading) co_return;
    // Resumed from the event loop, after the view has built the content for the decision.
    SignalWait decision(this, &AuthGate::decided);
    co_await decision;
}

QCoro::Task<> AuthGate::_checkToken() {
    // Both reads are under way before either is awaited: the secure store answers them one
    // after the other without a turn of the interface in between.
    QCoro::Task<SavedSignIn> remembered = LoginScreen::readSavedSignIn(api_);
    std::optional<QString> token;
    try {
        token = co_await forOwner(this, api_.getToken());
    } catch (const std::exception& error) {
        // An unreadable store counts as no session: the user can sign in again.
        logLine(QStringLiteral("Token read error: ") + errorText(error));
    }
    SavedSignIn signIn = co_await forOwner(this, std::move(remembered));
    _hasToken = token.has_value() && !token->isEmpty();
    _isLoading = false;
    if (!_hasToken) navigation_.offerSavedSignIn(std::move(signIn));
    emit decided();
}

}  // namespace norvane
