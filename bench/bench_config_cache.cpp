// Caching every configuration of an account: the client's cacheAllConfigs, or (with --floor) a
// plain sequential loop of the same downloads over one network manager, writing the same files
// unprotected with the client's sync policy: each file written beside its place and renamed
// into it, one flush of the file system at the end (platform/disk_flush.h). Both sign in and
// load the products first; only the downloads, writes and flush are timed.
//
//   bench_config_cache --service http://127.0.0.1:PORT --email E --password P [--floor]
//
// Reports the time and the number of files written. Run it with a fresh HOME: the files go to
// the per-user application-support directory (the floor's to a "floor-configs" beside it).
#include "bench_http.h"
#include "support/fakes/fake_url_launcher.h"
#include "support/fakes/memory_secure_store.h"
#include "core/app_paths.h"
#include "core/endpoints.h"
#include "platform/clock.h"
#include "platform/disk_flush.h"
#include "platform/linux/sodium_data_protection.h"
#include "platform/platform.h"
#include "services/api_service.h"
#include "services/session_events.h"
#include "support/await_task.h"
#include "support/fakes/memory_secure_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

using namespace norvane;

namespace {

struct Download {
    QString path;  // after "/get-config/"
    QString fileName;
};

bool isNothing(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

bool isUnsafeKey(const QString& key) {
    return key.contains(QLatin1Char('/')) || key.contains(QLatin1Char('\\')) ||
           key.contains(QLatin1Char(':')) || key == QLatin1String(".") ||
           key == QLatin1String("..");
}

// The downloads a cache run makes for `products`, in its order.
QList<Download> downloadsOf(const QJsonArray& products) {
    QList<Download> downloads;
    for (const QJsonValue& value : products) {
        const QJsonObject product = value.toObject();
        const QString token = product.value(QLatin1String("config_token")).toString();
        QJsonValue type = product.value(QLatin1String("type"));
        if (isNothing(type)) type = product.value(QLatin1String("product_type"));
        if (token.isEmpty() || type.toString() == QLatin1String("pair")) continue;
        const QString id = QString::number(product.value(QLatin1String("id")).toInteger());
        const QJsonArray servers = product.value(QLatin1String("available_servers")).toArray();
        if (servers.isEmpty()) {
            downloads.append({token, QStringLiteral("config_%1_default.conf").arg(id)});
            continue;
        }
        for (const QJsonValue& server : servers) {
            const QString key = server.toObject()
                                    .value(QLatin1String("server_key"))
                                    .toString(QStringLiteral("default"));
            if (isUnsafeKey(key)) continue;
            downloads.append({token + QStringLiteral("?server=") + key,
                              QStringLiteral("config_%1_%2.conf").arg(id, key)});
        }
    }
    return downloads;
}

int runFloor(const bench::Account& account) {
    QNetworkAccessManager network;
    const QByteArray token = bench::signIn(network, account);
    const QList<Download> downloads =
        downloadsOf(bench::getList(network, account.service, token, QStringLiteral("/api/products"),
                                   QStringLiteral("products")));
    const QString dir = appSupportDirectory() + QStringLiteral("/floor-configs");
    QDir().mkpath(dir);

    QElapsedTimer clock;
    clock.start();
    QStringList written;
    for (const Download& download : downloads) {
        const bench::RawReply reply = bench::send(
            network, "GET", account.service + QStringLiteral("/get-config/") + download.path);
        if (reply.status != 200) continue;
        const QString path = dir + QLatin1Char('/') + download.fileName;
        QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
        if (!file.open() || file.write(reply.body) != reply.body.size() || !file.flush()) continue;
        file.close();
        std::error_code failure;
        std::filesystem::rename(QFile::encodeName(file.fileName()).toStdString(),
                                QFile::encodeName(path).toStdString(), failure);
        if (failure) continue;
        file.setAutoRemove(false);
        written.append(download.fileName);
    }
    if (!written.isEmpty()) flushToDisk(dir, written);
    bench::report("cache_ms", clock.nsecsElapsed() / 1e6);
    bench::report("cache_files", written.size());
    return 0;
}

int runClient(const bench::Account& account) {
    setEndpoints({account.service, account.service + QStringLiteral("/ip"),
                  account.service + QStringLiteral("/stayport")});
    MemorySecureStore store;
    SodiumDataProtection protection(store);
    FakeUrlLauncher launcher;
    SystemClock systemClock;
    SessionEvents sessionEvents;
    ApiService api(store, protection, launcher, systemClock, sessionEvents);
    const QJsonObject signedIn = test::awaitTask(api.login(account.email, account.password));
    test::awaitTask(api.saveToken(signedIn.value(QLatin1String("token")).toString()));
    const QList<Product> products = test::awaitTask(api.getProducts());

    QElapsedTimer clock;
    clock.start();
    test::awaitTask(api.cacheAllConfigs(products));
    bench::report("cache_ms", clock.nsecsElapsed() / 1e6);
    const QDir configs(ApiService::_configDir());
    bench::report("cache_files", configs.entryList({QStringLiteral("*.conf")}, QDir::Files).size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    const bench::Account account =
        bench::accountOptions("bench_config_cache --service URL --email E --password P [--floor]");
    return bench::flag(QStringLiteral("floor")) ? runFloor(account) : runClient(account);
}
