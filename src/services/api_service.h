#pragma once

#include "core/http_client.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace norvane {

// The client's only speaker to the account service, plus what it keeps between runs: the
// session token (secure store), a few named values (credential store) and the tunnel
// configurations (configuration cache). Static operations only; no state in memory.
// The account-service requests catch nothing: their failures reach the caller as Errors.
class ApiService {
public:
    ApiService() = delete;

    // --- Session token: the secure-store entry "jwt_token". Store failures reach the caller.
    static QCoro::Task<std::optional<QString>> getToken();
    static QCoro::Task<> saveToken(QString token);
    static QCoro::Task<> deleteToken();
    // "Content-Type: application/json" and "Authorization: Bearer <token>" ("Bearer null" when
    // no token is stored), in that order. Reads the store afresh on every call.
    static QCoro::Task<http::Headers> _headers();

    // --- Sign-in and change of password. Any status code: the reply object is returned.
    static QCoro::Task<QJsonObject> login(QString email, QString password);
    static QCoro::Task<QJsonObject> changePassword(QString newPassword);

    // --- Catalogue: products (normalised), servers and plans, in the service's order. A reply
    // without its list key yields an empty list; any malformed element fails the whole call.
    static QCoro::Task<QJsonArray> getProducts();
    static QCoro::Task<QJsonArray> getServers();
    static QCoro::Task<QJsonArray> getPlans();
    // True when `expiry` parses as a date (and time) that lies strictly before now.
    static bool _isExpired(const std::optional<QString>& expiry);

    // --- Checkout, renewal and the Stayport site.
    // Asks for a checkout page for `planKey` and opens it in the browser. Answers
    // {"success", "checkout_url", "has_trial", "trial_days", "error"} (see the .cpp for the three
    // shapes). Only an https checkout address (a loopback http one in a build against a local
    // service) is ever handed to the browser.
    static QCoro::Task<QJsonObject> startSubscription(QString planKey);
    // The service's reply object, whatever the status code.
    static QCoro::Task<QJsonObject> renewRequest(qint64 productId);
    // Opens the Stayport site in the browser; whether the browser started is not looked at.
    static QCoro::Task<> openUrl();

    // --- Credential store: "{name}.cred" files in the application-support directory, protected
    // for the current user. Never throws: failures become one log line.
    static QCoro::Task<> saveCredential(QString name, QString value);
    static QCoro::Task<std::optional<QString>> getCredential(QString name);
    static QCoro::Task<> deleteCredential(QString name);
    static QString _credFile(const QString& name);

    // --- Configuration cache: "configs/config_{productId}_{serverKey}.conf", each file protected
    // for the current user and readable by the user alone. saveConfig, getConfig and
    // clearConfigs never throw: failures become one log line. A server key holding "/", "\" or
    // ":", or "." or "..", never names a file: nothing is written, read or logged for it.
    // The cache directory, created when missing. Throws Error.
    static QString _configDir();
    // Replaces the file whole: a reader finds the old text or the new one, never a mixture.
    static QCoro::Task<> saveConfig(qint64 productId, QString content,
                                    QString serverKey = QStringLiteral("default"));
    static QCoro::Task<std::optional<QString>> getConfig(
        qint64 productId, QString serverKey = QStringLiteral("default"));
    // Deletes the cache. Writes still under way for the deleted cache are dropped.
    static QCoro::Task<> clearConfigs();
    // Downloads the products' configurations one after the other into the cache. A failed
    // download is logged and passed over; a malformed record ends the run with a TypeError, so
    // start it with detach(). After a clearConfigs() the run stops and writes nothing more.
    static QCoro::Task<> cacheAllConfigs(QJsonArray products);
};

}  // namespace norvane
