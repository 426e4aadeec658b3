/*
 * Holds the sign-in form's state for the view and runs a sign-in against the account service. The
 * constructor prefills the form, either from a sign-in the navigation already holds or from a
 * detached read of the credential store. The setters emit a change signal only when the value
 * differs. _login starts signIn, which posts the trimmed fields, stores the session token,
 * remembers or forgets the credentials, and replaces the screen. Every failure on that path
 * becomes the `error` property, and `isLoading` is cleared again.
 */
#include "screens/login_screen.h"

#include "app/navigation.h"
#include "core/async.h"
#include "core/endpoints.h"
#include "core/errors.h"
#include "core/log.h"
#include "platform/url_launcher.h"
#include "platform/secure_store.h"
#include "services/api_service.h"

#include <QJsonObject>

#include <utility>

namespace norvane {
namespace {
// The same entry names are used for saving, reading and deleting, including by
// replaceRememberedPassword, so the three must agree.
const QString kEmail = QStringLiteral("email");
const QString kPassword = QStringLiteral("password");
const QString kConnectionError = QStringLiteral("Connection error. Please try again.");
const QString kSessionNotSaved = QStringLiteral(
    "Could not save your session in the system's secure store. Please unlock your keyring and "
    "try again.");

// The secure store refused the session token: the network is fine, the store is not. The text is
// the log's; `shown` what the user reads.
class SessionNotSaved : public Error {
public:
    SessionNotSaved(QString text, QString shown)
        : Error(std::move(text)), shown(std::move(shown)) {}
    QString shown;
};

}  // namespace

LoginScreen::LoginScreen(ApiService& api, Navigation& navigation, UrlLauncher& urlLauncher,
                         QObject* parent)
    : QObject(parent),
      api_(api),
      navigation_(navigation),
      urlLauncher_(urlLauncher),
      _notice(navigation.takeNotice()) {
    // Filled before the view first draws the form, when the start screen has read it already.
    if (std::optional<SavedSignIn> offered = navigation_.takeOfferedSignIn()) {
        // The store is not read again here: the return skips the detached load below.
        fillFrom(*offered);
        return;
    }
    // The task runs detached, so the fields fill only when the store answers.
    detach(_loadSavedCredentials());
}

void LoginScreen::setEmail(const QString& value) {
    // A field bound both ways that writes back the same text emits nothing.
    if (_email == value) return;
    _email = value;
    emit emailChanged();
}

void LoginScreen::setPassword(const QString& value) {
    if (_password == value) return;
    _password = value;
    emit passwordChanged();
}

void LoginScreen::setLoading(bool value) {
    if (_isLoading == value) return;
    _isLoading = value;
    emit isLoadingChanged();
}

void LoginScreen::setError(const QString& value) {
    if (_error == value) return;
    _error = value;
    emit errorChanged();
}

void LoginScreen::setRememberMe(bool value) {
    if (_rememberMe == value) return;
    _rememberMe = value;
    emit rememberMeChanged();
}

void LoginScreen::toggleRememberMe() { setRememberMe(!_rememberMe); }

// This toggle has no setter and emits on every call.
void LoginScreen::toggleObscurePassword() {
    _obscurePassword = !_obscurePassword;
    emit obscurePasswordChanged();
}

QCoro::Task<SavedSignIn> LoginScreen::readSavedSignIn(ApiService& api) {
    // Both files are read together; their shared key is looked up once.
    QCoro::Task<std::optional<QString>> email = api.getCredential(kEmail);
    QCoro::Task<std::optional<QString>> password = api.getCredential(kPassword);
    SavedSignIn signIn;
    signIn.email = co_await std::move(email);
    signIn.password = co_await std::move(password);
    co_return signIn;
}

QCoro::Task<> LoginScreen::_loadSavedCredentials() {
    // The read is awaited through forOwner with this screen as its owner.
    fillFrom(co_await forOwner(this, readSavedSignIn(api_)));
}

void LoginScreen::fillFrom(const SavedSignIn& signIn) {
    const std::optional<QString>& email = signIn.email;
    const std::optional<QString>& password = signIn.password;
    // Only the e-mail address is logged. For example, a missing address with a stored password
    // logs "Loaded saved email: null password: set".
    logLine(QStringLiteral("Loaded saved email: %1 password: %2")
                .arg(email.value_or(QStringLiteral("null")),
                     password ? QStringLiteral("set") : QStringLiteral("null")));
    // The form changes only when both values are present and non-empty. An address with an empty
    // password leaves the fields and rememberMe as they were.
    if (!email || email->isEmpty() || !password || password->isEmpty()) return;
    setEmail(*email);
    setPassword(*password);
    setRememberMe(true);
}

void LoginScreen::_login() {
    // Double taps during a request start no second sign-in.
    if (_isLoading) return;
    detach(signIn());
}

QCoro::Task<> LoginScreen::signIn() {
    setLoading(true);
    // An earlier failure's text is cleared, so errorVisible turns false while the request runs.
    setError(QString());
    try {
        // The trimmed texts are sent; the fields keep what the user typed.
        const QJsonObject reply =
            co_await forOwner(this, api_.login(_email.trimmed(), _password.trimmed()));
        // Success is told by the key alone, since login returns the reply object whatever its
        // status.
        if (reply.contains(QLatin1String("token"))) {
            const QJsonValue token = reply.value(QLatin1String("token"));
            if (!token.isString()) throw TypeError(QStringLiteral("TypeError: token is not text"));
            try {
                co_await forOwner(this, api_.saveToken(token.toString()));
            } catch (const StoreUnavailable& error) {
                throw SessionNotSaved(QStringLiteral("Token save error: ") + error.detail(),
                                      error.text());
            } catch (const std::exception& error) {
                throw SessionNotSaved(QStringLiteral("Token save error: ") + errorText(error),
                                      kSessionNotSaved);
            }
            // The texts of the fields now, after the reply, are the ones remembered.
            if (_rememberMe) {
                // Credential-store failures become only a log line, so they never stop the
                // navigation below.
                co_await forOwner(this, api_.saveCredential(kEmail, _email.trimmed()));
                co_await forOwner(this, api_.saveCredential(kPassword, _password.trimmed()));
                logLine(QStringLiteral("Credentials saved"));
            } else {
                // With the box unticked, both entries are removed, so the next screen opens with
                // an empty form.
                co_await forOwner(this, api_.deleteCredential(kEmail));
                co_await forOwner(this, api_.deleteCredential(kPassword));
            }
            const QJsonValue changed = reply.value(QLatin1String("password_changed"));
            // Only an explicit false counts. {"password_changed": false} leads to changePassword,
            // while a missing or non-boolean value leads to the dashboard.
            const bool temporaryPassword = changed.isBool() && !changed.toBool();
            // Replacing the screen discards this object: nothing of it is touched afterwards.
            setLoading(false);
            navigation_.replace(temporaryPassword ? QStringLiteral("changePassword")
                                                  : QStringLiteral("dashboard"));
            co_return;
        }
        const QJsonValue message = reply.value(QLatin1String("error"));
        // A reply with neither a token nor an error text still gets a visible message.
        if (message.isUndefined() || message.isNull()) {
            setError(QStringLiteral("Login failed"));
        } else if (!message.isString()) {
            throw TypeError(QStringLiteral("TypeError: error is not text"));
        } else {
            setError(message.toString());
        }
    } catch (const SessionNotSaved& error) {
        logLine(error.text());
        // The detail goes to the log only; the user sees the shorter text.
        setError(error.shown);
    } catch (const std::exception&) {
        setError(kConnectionError);
    }
    // Reached on every path except a successful navigation, so the button is enabled again.
    setLoading(false);
}

// The function is static because the sign-in screen has already been replaced when this runs.
QCoro::Task<> LoginScreen::replaceRememberedPassword(ApiService& api, QString newPassword) {
    const std::optional<QString> remembered = co_await api.getCredential(kPassword);
    // Nothing is written when the sign-in did not remember a password, so an unticked box stays
    // forgotten.
    if (!remembered) co_return;
    co_await api.saveCredential(kPassword, newPassword);
    logLine(QStringLiteral("Credentials saved"));
}

void LoginScreen::_launchSignup() { detach(openSignup()); }

QCoro::Task<> LoginScreen::openSignup() {
    try {
        // Any failure to open the browser is only logged, and open's result is not looked at.
        const QUrl signup(endpoints().apiBaseUrl + QStringLiteral("/signup"));
        co_await urlLauncher_.open(signup);
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Sign-up page error: ") + errorText(error));
    }
}

}  // namespace norvane
