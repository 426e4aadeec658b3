#include "services/protected_file.h"

#include "core/errors.h"
#include "core/http_client.h"
#include "platform/platform.h"

#include <QFile>
#include <QSaveFile>

namespace norvane::protected_file {

void writeOwnerOnly(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) ||
        file.write(bytes) != bytes.size() || !file.commit()) {
        throw Error(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    }
}

QCoro::Task<QString> readText(QString path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    }
    const QByteArray stored = file.readAll();
    file.close();
    const std::optional<QByteArray> plain = co_await Seam<DataProtection>::get().unprotect(stored);
    co_return http::decodeUtf8(plain.value_or(stored));
}

}  // namespace norvane::protected_file
