#pragma once

#include "core/http_client.h"
#include "services/catalogue_records.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace norvane {

struct CacheRun;
class Clock;
class DataProtection;
class SecureStore;
class SessionEvents;
class UrlLauncher;

// The client's only speaker to the account service, plus what it keeps between runs: the
// session token (secure store), a few named values (credential store) and the tunnel
// configurations (configuration cache). One per client, made by the composition root with the
// facilities it uses; it keeps nothing in memory but the cache's generation (see clearConfigs).
// Work still under way when it is destroyed (a background cacheAllConfigs run, a request) ends at
// its next wait.
// The account-service requests catch nothing: their failures reach the caller as Errors.
class ApiService : public QObject {
    Q_OBJECT
public:
    ApiService(SecureStore& secureStore, DataProtection& dataProtection, UrlLauncher& urlLauncher,
               Clock& clock, SessionEvents& sessionEvents, QObject* parent = nullptr);

    // --- Session token: the secure-store entry "jwt_token". Store failures reach the caller.
    QCoro::Task<std::optional<QString>> getToken();
    QCoro::Task<> saveToken(QString token);
    QCoro::Task<> deleteToken();
    // "Content-Type: application/json" and "Authorization: Bearer <token>" ("Bearer null" when
    // no token is stored), in that order. Reads the store afresh on every call.
    QCoro::Task<http::Headers> _headers();

    // --- Sign-in and change of password. Any status code: the reply object is returned.
    QCoro::Task<QJsonObject> login(QString email, QString password);
    QCoro::Task<QJsonObject> changePassword(QString newPassword);

    // --- Catalogue: products, servers and plans, in the service's order, read into their records
    // (see catalogue_records.h for what fails a whole list). A reply without its list key yields
    // an empty list.
    QCoro::Task<QList<Product>> getProducts();
    QCoro::Task<QList<ServerListEntry>> getServers();
    QCoro::Task<PlanCatalogue> getPlans();
    // True when `expiry` parses as a date (and time) that lies strictly before now.
    bool _isExpired(const std::optional<QString>& expiry);

    // --- Checkout, renewal and the Stayport site.
    // Asks for a checkout page for `planKey` and opens it in the browser. Answers
    // {"success", "checkout_url", "has_trial", "trial_days", "error"} (see the .cpp for the three
    // shapes). Only an https checkout address (a loopback http one in a build against a local
    // service) is ever handed to the browser.
    QCoro::Task<QJsonObject> startSubscription(QString planKey);
    // The service's reply object, whatever the status code.
    QCoro::Task<QJsonObject> renewRequest(qint64 productId);
    // Opens the Stayport site in the browser; whether the browser started is not looked at.
    QCoro::Task<> openUrl();

    // --- Credential store: "{name}.cred" files in the application-support directory, protected
    // for the current user. Never throws: failures become one log line.
    QCoro::Task<> saveCredential(QString name, QString value);
    QCoro::Task<std::optional<QString>> getCredential(QString name);
    QCoro::Task<> deleteCredential(QString name);
    static QString _credFile(const QString& name);

    // --- Configuration cache: "configs/config_{productId}_{serverKey}.conf", each file protected
    // for the current user and readable by the user alone. saveConfig, getConfig and
    // clearConfigs never throw: failures become one log line. A server key holding "/", "\" or
    // ":", or "." or "..", never names a file: nothing is written, read or logged for it.
    // The cache directory, created when missing. Throws Error.
    static QString _configDir();
    // Replaces the file whole: a reader finds the old text or the new one, never a mixture.
    QCoro::Task<> saveConfig(qint64 productId, QString content,
                             QString serverKey = QStringLiteral("default"));
    QCoro::Task<std::optional<QString>> getConfig(qint64 productId,
                                                  QString serverKey = QStringLiteral("default"));
    // Deletes the cache. Writes still under way for the deleted cache are dropped.
    QCoro::Task<> clearConfigs();
    // Refreshes the products' configurations one after the other in the cache, each downloaded
    // afresh (configFor with Fetch::Download). A failed download is logged and passed over; a
    // malformed record (Product::malformed) ends the run with a TypeError, so start it with
    // detach(). After a clearConfigs() the run stops and writes nothing more.
    QCoro::Task<> cacheAllConfigs(QList<Product> products);

    enum class Fetch {
        CacheFirst,  // the cached one for the server, else the one under "default", else download
        Download,    // always download; a failure leaves the cached file as it was
    };
    // The configuration of product `productId` on the server `serverKey` (nothing: the product's
    // own, cached under "default" and downloaded without a server), stored under that key once
    // downloaded. A failed download or a status other than 200 throws: the connect action tells
    // the user, the cache run logs it. A key that cannot name a file is downloaded, not stored.
    QCoro::Task<QString> configFor(qint64 productId, QString configToken,
                                   std::optional<QString> serverKey,
                                   Fetch fetch = Fetch::CacheFirst);

    // --- The requests every account-service operation makes.
    // Sends `method` to `path` with the bearer headers and the JSON body, if any, under the
    // request time limit, and answers the raw reply. A 401 is told through the session events.
    QCoro::Task<http::Reply> sendWithBearer(QByteArray method, QString path,
                                            std::optional<QJsonObject> body = std::nullopt);

private:
    QCoro::Task<QJsonArray> fetchList(QString path, QString key);
    QCoro::Task<> writeConfig(qint64 productId, QString content, QString serverKey,
                              quint64 generation, CacheRun* run = nullptr);
    QCoro::Task<QString> configFor(qint64 productId, QString configToken,
                                   std::optional<QString> serverKey, Fetch fetch, CacheRun* run);
    // One download of a cacheAllConfigs run: true once stored; a failure is logged (a status
    // other than 200 silently) and answers false.
    QCoro::Task<bool> cacheOne(Product product, std::optional<QString> serverKey, CacheRun& run);

    SecureStore& secureStore_;
    DataProtection& dataProtection_;
    UrlLauncher& urlLauncher_;
    Clock& clock_;
    SessionEvents& sessionEvents_;
    // Counts the clearings of the cache. A write carries the generation it belongs to and is
    // dropped when the cache was cleared since, so a background run that outlives a sign-out
    // leaves nothing behind in the emptied cache.
    quint64 cacheGeneration_ = 0;
};

}  // namespace norvane
