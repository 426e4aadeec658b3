// The per-user cache of tunnel configurations: one protected file per product and server key.
#include "services/api_service.h"

#include "core/app_paths.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/log.h"
#include "platform/data_protection.h"
#include "platform/disk_flush.h"
#include "services/config_download.h"
#include "services/protected_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>

#include <cmath>

namespace norvane {
namespace {

constexpr QFileDevice::Permissions kOwnerOnlyDirectory =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

// A key that would name a file outside the cache directory, or the directory itself.
bool isUnsafeServerKey(const QString& key) {
    return key.contains(u'\\') || key.contains(u'/') || key.contains(u':') || key == u"." ||
           key == u"..";
}

QString configFileName(qint64 productId, const QString& serverKey) {
    return QStringLiteral("config_%1_%2.conf").arg(productId).arg(serverKey);
}

}  // namespace

// Where a run of cacheAllConfigs writes: the cache directory, looked up and created once for the
// whole run, and the files written so far, which reach the disk for good in one flush at the
// end rather than one sync each. A single save (the connect action's) has no run and syncs.
struct CacheRun {
    quint64 generation = 0;  // the cache the run writes into
    QString supportLine;     // the directory lookup's log line, written again for each save
    QString directory;       // empty until the first save of the run
    QStringList written;
};

namespace {

// The cache directory for one save: the run's, or looked up afresh.
QString saveDirectory(CacheRun* run) {
    if (run && !run->directory.isEmpty()) {
        logLine(run->supportLine);
        return run->directory;
    }
    const QString directory = ApiService::_configDir();
    if (run) {
        run->supportLine =
            QStringLiteral("App support dir: ") + QDir::toNativeSeparators(appSupportDirectory());
        run->directory = directory;
    }
    return directory;
}

// Removes what writes cut short by an earlier process (killed between the temporary file and the
// rename) left in the cache. Run at each start of the background run, when no write of this
// process is under way: every write goes from its temporary file to the rename without a pause.
void removeOrphans() {
    try {
        const QString directory = QDir(appSupportDirectory()).filePath(QStringLiteral("configs"));
        if (QFileInfo(directory).isDir()) {
            protected_file::removeOrphanTemporaries(directory, QStringLiteral(".conf"));
        }
    } catch (const std::exception&) {
        // Without the directory there is nothing to remove; the writes report the lookup.
    }
}

}  // namespace

// saveConfig for one cache generation; a write of an earlier generation is refused.
QCoro::Task<> ApiService::writeConfig(qint64 productId, QString content, QString serverKey,
                                      quint64 generation, CacheRun* run) {
    if (isUnsafeServerKey(serverKey)) co_return;
    try {
        const QString name = configFileName(productId, serverKey);
        const QString path = saveDirectory(run) + QDir::separator() + name;
        logLine(QStringLiteral("Writing to: ") + path);
        const QByteArray protectedBytes =
            co_await forOwner(this, dataProtection_.protect(content.toUtf8()));
        if (generation != cacheGeneration_) {
            throw clientError(QStringLiteral("Configuration cache was cleared"));
        }
        protected_file::writeOwnerOnly(
            path, protectedBytes,
            run ? protected_file::Durability::Deferred : protected_file::Durability::Synced);
        if (run) run->written.append(name);
        // One pass over the pattern: a key holding "%1" must not be substituted again.
        logLine(QStringLiteral("Saved config for product %1 server %2 size: %3")
                    .arg(QString::number(productId), serverKey, QString::number(content.size())));
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Error saving config %1: %2").arg(productId).arg(errorText(error)));
    }
}

QString ApiService::_configDir() {
    const QString support = appSupportDirectory();
    logLine(QStringLiteral("App support dir: ") + QDir::toNativeSeparators(support));
    const QString directory =
        QDir::toNativeSeparators(QDir(support).filePath(QStringLiteral("configs")));
    if (!QFileInfo(directory).isDir()) {
        if (!QDir().mkpath(directory)) {
            throw Error(QStringLiteral("Cannot create directory %1").arg(directory));
        }
        QFile::setPermissions(directory, kOwnerOnlyDirectory);
    }
    return directory;
}

QCoro::Task<> ApiService::saveConfig(qint64 productId, QString content, QString serverKey) {
    co_await writeConfig(productId, content, serverKey, cacheGeneration_);
}

QCoro::Task<std::optional<QString>> ApiService::getConfig(qint64 productId, QString serverKey) {
    if (isUnsafeServerKey(serverKey)) co_return std::nullopt;
    try {
        const QString path =
            _configDir() + QDir::separator() + configFileName(productId, serverKey);
        const bool exists = QFileInfo::exists(path);
        logLine(
            QStringLiteral("Reading config %1/%2 from %3 exists: %4")
                .arg(productId)
                .arg(serverKey, path, exists ? QStringLiteral("true") : QStringLiteral("false")));
        if (!exists) co_return std::nullopt;
        const QString text = co_await protected_file::readText(dataProtection_, path);
        logLine(QStringLiteral("Read content length: %1").arg(text.size()));
        if (text.isEmpty()) co_return std::nullopt;
        co_return text;
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Error reading config %1: %2").arg(productId).arg(errorText(error)));
    }
    co_return std::nullopt;
}

QCoro::Task<> ApiService::clearConfigs() {
    // First of all: every write still under way belongs to the cache being cleared.
    ++cacheGeneration_;
    try {
        const QString directory = _configDir();
        if (QFileInfo(directory).isDir() && !QDir(directory).removeRecursively()) {
            throw Error(QStringLiteral("Cannot delete %1").arg(directory));
        }
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Error clearing configs: ") + errorText(error));
    }
    co_return;
}

QCoro::Task<> ApiService::cacheAllConfigs(QList<Product> products) {
    const quint64 generation = cacheGeneration_;
    const auto cleared = [this, generation] { return generation != cacheGeneration_; };
    removeOrphans();
    CacheRun run{generation};
    // The files written reach the disk also when the service went away meanwhile (the run then
    // ends at its next wait); not when the cache was cleared.
    const QPointer<ApiService> alive(this);
    const auto flush = qScopeGuard([&run, cleared, alive] {
        if (!run.written.isEmpty() && (!alive || !cleared())) {
            flushToDisk(run.directory, run.written);
        }
    });

    for (const Product& product : products) {
        if (cleared()) co_return;
        if (product.type == u"pair") continue;
        if (product.malformed) throw TypeError(*product.malformed);
        if (!product.configToken) continue;

        if (product.servers.isEmpty()) {
            co_await forOwner(this, cacheOne(product, std::nullopt, run));
            continue;
        }
        for (const ServerChoice& server : product.servers) {
            if (cleared()) co_return;
            if (server.malformed) throw TypeError(*server.malformed);
            const QString serverKey = server.key.value_or(QStringLiteral("default"));
            if (isUnsafeServerKey(serverKey)) continue;
            if (co_await forOwner(this, cacheOne(product, serverKey, run)) && !cleared()) {
                logLine(QStringLiteral("Cached config for product %1 server %2")
                            .arg(product.idText, serverKey));
            }
        }
    }
}

QCoro::Task<bool> ApiService::cacheOne(Product product, std::optional<QString> serverKey,
                                        CacheRun& run) {
    const QString shownKey = serverKey ? QStringLiteral(" server ") + *serverKey : QString();
    try {
        if (!product.id) {
            throw TypeError(QStringLiteral("TypeError: product \"id\" must be an integer, got %1")
                                .arg(product.idText));
        }
        co_await configFor(*product.id, *product.configToken, serverKey, Fetch::Download, &run);
        co_return true;
    } catch (const configdownload::FetchError& error) {
        if (!error.status()) {
            logLine(QStringLiteral("Failed to cache config for product %1%2: %3")
                        .arg(product.idText, shownKey, error.cause()));
        }
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Failed to cache config for product %1%2: %3")
                    .arg(product.idText, shownKey, errorText(error)));
    }
    co_return false;
}

QCoro::Task<QString> ApiService::configFor(qint64 productId, QString configToken,
                                           std::optional<QString> serverKey, Fetch fetch) {
    co_return co_await configFor(productId, std::move(configToken), std::move(serverKey), fetch,
                                 nullptr);
}

QCoro::Task<QString> ApiService::configFor(qint64 productId, QString configToken,
                                           std::optional<QString> serverKey, Fetch fetch,
                                           CacheRun* run) {
    const QString storedKey = serverKey.value_or(QStringLiteral("default"));
    if (fetch == Fetch::CacheFirst) {
        std::optional<QString> config = co_await forOwner(this, getConfig(productId, storedKey));
        if (!config) config = co_await forOwner(this, getConfig(productId));
        if (config && !config->isEmpty()) co_return *config;
    }
    const QString downloaded =
        co_await forOwner(this, configdownload::fetch(configToken, serverKey));
    // A run whose cache was cleared meanwhile writes nothing more, not even the directory.
    if (run && run->generation != cacheGeneration_) co_return downloaded;
    co_await writeConfig(productId, downloaded, storedKey, run ? run->generation : cacheGeneration_,
                         run);
    co_return downloaded;
}

}  // namespace norvane
