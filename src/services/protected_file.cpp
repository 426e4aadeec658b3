/*
 * Writes whole files readable by the owner alone, always through a temporary file beside the
 * target that is renamed over it. There are two variants: a synced one using QSaveFile and a
 * deferred one that only flushes. removeOrphanTemporaries deletes leftovers that match the
 * temporary-name pattern. readText reads a file's bytes and hands them to textOf, which unprotects
 * them through DataProtection or falls back to the raw bytes.
 */
#include "services/protected_file.h"

#include "core/errors.h"
#include "core/http_client.h"
#include "platform/data_protection.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

namespace norvane::protected_file {
namespace {

// Applied to the temporary file before any byte is written to it.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

Error writeError(const QString& path, const QString& reason) {
    return Error(QStringLiteral("Cannot write %1: %2").arg(path, reason));
}

void writeSynced(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    // The chain stops at the first failing step and reports that step's error text. An uncommitted
    // QSaveFile discards its temporary file.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(kOwnerOnly) ||
        file.write(bytes) != bytes.size() || !file.commit()) {
        throw writeError(path, file.errorString());
    }
}

void writeDeferred(const QString& path, const QByteArray& bytes) {
    // The same temporary name as a synced write, so both leave the same kind of orphan.
    QTemporaryFile file(path + QStringLiteral(".XXXXXX"));
    if (!file.open() || !file.setPermissions(kOwnerOnly) || file.write(bytes) != bytes.size() ||
        !file.flush()) {
        throw writeError(path, file.errorString());
    }
    // The handle is closed before the rename so the renamed file is not still held open.
    file.close();
    // std::filesystem::rename replaces an existing file in one step on every platform, which
    // QFile::rename does not.
    std::error_code failure;
    std::filesystem::rename(QFile::encodeName(file.fileName()).toStdString(),
                            QFile::encodeName(path).toStdString(), failure);
    // On failure auto-remove is still on, so the temporary file is deleted when `file` goes out of
    // scope.
    if (failure) throw writeError(path, QString::fromLocal8Bit(failure.message().c_str()));
    // Turned off only after the rename, since the temporary name no longer exists and the file now
    // lives at `path`.
    file.setAutoRemove(false);
}

}  // namespace

void writeOwnerOnly(const QString& path, const QByteArray& bytes, Durability durability) {
    if (durability == Durability::Synced) {
        writeSynced(path, bytes);
    } else {
        writeDeferred(path, bytes);
    }
}

void removeOrphanTemporaries(const QString& directory, const QString& suffix) {
    // With suffix ".json", "a.json.Ab12Cd" matches, while "a.json" and "a.json.tmp" do not.
    const QRegularExpression orphan(QRegularExpression::anchoredPattern(
        QStringLiteral(".*") + QRegularExpression::escape(suffix) +
        QStringLiteral("\\.[A-Za-z0-9]{6}")));
    const QDir dir(directory);
    // Hidden is included so that names starting with a dot are also scanned.
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (orphan.match(name).hasMatch()) QFile::remove(dir.filePath(name));
    }
}

QCoro::Task<QString> readText(DataProtection& protection, QString path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    }
    const QByteArray stored = file.readAll();
    // Closed before the await, so no handle stays open while unprotecting.
    file.close();
    co_return co_await textOf(protection, stored);
}

QCoro::Task<QString> textOf(DataProtection& protection, QByteArray stored) {
    const std::optional<QByteArray> plain = co_await protection.unprotect(stored);
    // When unprotect answers nothing, the stored bytes are decoded as they stand.
    co_return http::decodeUtf8(plain.value_or(stored));
}

}  // namespace norvane::protected_file
