// The per-user cache of tunnel configurations: one protected file per product and server key.
#include "services/api_service.h"

#include "core/app_paths.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/log.h"
#include "platform/disk_flush.h"
#include "platform/data_protection.h"
#include "services/vpn_service.h"
#include "services/config_download.h"
#include "services/protected_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLocale>
#include <QPointer>
#include <QScopeGuard>

#include <cmath>

namespace norvane {
namespace {

constexpr QFileDevice::Permissions kOwnerOnlyDirectory =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;

using http::isNothing;
using http::wrongType;

// A key that would name a file outside the cache directory, or the directory itself.
bool isUnsafeServerKey(const QString& key) {
    return key.contains(u'\\') || key.contains(u'/') || key.contains(u':') || key == u"." ||
           key == u"..";
}

QString configFileName(qint64 productId, const QString& serverKey) {
    return QStringLiteral("config_%1_%2.conf").arg(productId).arg(serverKey);
}

// A record's value as the log lines show it: texts bare, numbers without a fraction when whole.
QString shown(const QJsonValue& value) {
    if (value.isString()) return value.toString();
    if (isNothing(value)) return QStringLiteral("null");
    if (value.isBool()) return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    if (value.isDouble()) {
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    const QJsonDocument document =
        value.isArray() ? QJsonDocument(value.toArray()) : QJsonDocument(value.toObject());
    return QString::fromUtf8(document.toJson(QJsonDocument::Compact));
}

qint64 productIdOf(const QJsonValue& id) {
    constexpr double kLargestExact = 9007199254740992.0;  // 2^53
    const double number = id.toDouble();
    if (!id.isDouble() || std::abs(number) > kLargestExact || std::trunc(number) != number) {
        throw TypeError(
            QStringLiteral("TypeError: product \"id\" must be an integer, got %1").arg(shown(id)));
    }
    return static_cast<qint64>(number);
}

}  // namespace

// Where a run of cacheAllConfigs writes: the cache directory, looked up and created once for the
// whole run, and the files written so far, which reach the disk for good in one flush at the
// end rather than one sync each. A single save (the connect action's) has no run and syncs.
struct CacheRun {
    QString supportLine;  // the directory lookup's log line, written again for each save
    QString directory;    // empty until the first save of the run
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

QCoro::Task<> ApiService::cacheAllConfigs(QJsonArray products) {
    const quint64 generation = cacheGeneration_;
    const auto cleared = [this, generation] { return generation != cacheGeneration_; };
    removeOrphans();
    CacheRun run;
    // The files written reach the disk also when the service went away meanwhile (the run then
    // ends at its next wait); not when the cache was cleared.
    const QPointer<ApiService> alive(this);
    const auto flush = qScopeGuard([&run, cleared, alive] {
        if (!run.written.isEmpty() && (!alive || !cleared())) {
            flushToDisk(run.directory, run.written);
        }
    });

    for (const QJsonValue& element : products) {
        if (cleared()) co_return;
        if (!element.isObject()) throw wrongType(QStringLiteral("a product"), "an object", element);
        const QJsonObject product = element.toObject();
        const QJsonValue token = product.value(QLatin1String("config_token"));
        const QJsonValue id = product.value(QLatin1String("id"));
        QJsonValue type = product.value(QLatin1String("type"));
        if (isNothing(type)) type = product.value(QLatin1String("product_type"));

        if (isNothing(token) || token == QJsonValue(QString()) || type == QJsonValue("pair")) {
            continue;
        }
        if (!token.isString())
            throw wrongType(QStringLiteral("\"config_token\""), "a string", token);
        const QString tokenText = token.toString();
        const QJsonValue listed = product.value(QLatin1String("available_servers"));
        if (!isNothing(listed) && !listed.isArray()) {
            throw wrongType(QStringLiteral("\"available_servers\""), "a list", listed);
        }
        const QJsonArray servers = listed.toArray();

        if (servers.isEmpty()) {
            try {
                const http::Reply reply =
                    co_await forOwner(this, configdownload::download(configdownload::url(tokenText, std::nullopt)));
                if (cleared()) co_return;
                if (reply.status == 200) {
                    const QString content = http::decodeText(reply.contentType, reply.body);
                    co_await writeConfig(productIdOf(id), content, QStringLiteral("default"),
                                         generation, &run);
                }
            } catch (const std::exception& error) {
                logLine(
                    QStringLiteral("Failed to cache config for product %1: %2")
                        .arg(shown(id), configdownload::withoutToken(errorText(error), tokenText)));
            }
            continue;
        }

        for (const QJsonValue& entry : servers) {
            if (cleared()) co_return;
            if (!entry.isObject())
                throw wrongType(QStringLiteral("a server entry"), "an object", entry);
            const QJsonValue key = entry.toObject().value(QLatin1String("server_key"));
            if (!isNothing(key) && !key.isString()) {
                throw wrongType(QStringLiteral("\"server_key\""), "a string", key);
            }
            const QString serverKey = isNothing(key) ? QStringLiteral("default") : key.toString();
            if (isUnsafeServerKey(serverKey)) continue;
            try {
                const http::Reply reply =
                    co_await forOwner(this, configdownload::download(configdownload::url(tokenText, serverKey)));
                if (cleared()) co_return;
                if (reply.status == 200) {
                    const QString content = http::decodeText(reply.contentType, reply.body);
                    co_await writeConfig(productIdOf(id), content, serverKey, generation, &run);
                    if (cleared()) co_return;
                    logLine(QStringLiteral("Cached config for product %1 server %2")
                                .arg(shown(id), serverKey));
                }
            } catch (const std::exception& error) {
                logLine(QStringLiteral("Failed to cache config for product %1 server %2: %3")
                            .arg(shown(id), serverKey,
                                 configdownload::withoutToken(errorText(error), tokenText)));
            }
        }
    }
}

QCoro::Task<QString> ApiService::configFor(qint64 productId, QString configToken,
                                           QString serverKey) {
    std::optional<QString> config = co_await forOwner(this, getConfig(productId, serverKey));
    if (!config) config = co_await forOwner(this, getConfig(productId));
    if (config && !config->isEmpty()) co_return *config;
    const QString downloaded =
        co_await forOwner(this, VpnService::fetchConfig(configToken + QStringLiteral("?server=") + serverKey));
    co_await saveConfig(productId, downloaded, serverKey);
    co_return downloaded;
}

}  // namespace norvane
