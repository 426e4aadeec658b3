// The credential store: one protected "{name}.cred" file per stored value.
#include "core/app_paths.h"
#include "core/errors.h"
#include "core/log.h"
#include "platform/platform.h"
#include "services/api_service.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QStringDecoder>

namespace norvane {
namespace {

const QString kCredSuffix = QStringLiteral(".cred");

Error fileError(const QString& action, const QString& path, const QString& reason) {
    return Error(QStringLiteral("Cannot %1 %2: %3").arg(action, path, reason));
}

// Written through a temporary file that replaces the old one whole, readable by the user alone.
void writeUserFile(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) throw fileError("write", path, file.errorString());
    if (!file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        throw fileError("restrict", path, file.errorString());
    }
    if (file.write(bytes) != bytes.size() || !file.commit()) {
        throw fileError("write", path, file.errorString());
    }
}

QString strictUtf8(const QByteArray& bytes) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless |
                                                     QStringDecoder::Flag::ConvertInitialBom);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) throw FormatError(QStringLiteral("FormatError: not UTF-8 text"));
    return text;
}

}  // namespace

QString ApiService::_credFile(const QString& name) {
    // The names are the program's own, but a name must never reach outside the directory.
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
        name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\'))) {
        throw Error(QStringLiteral("Invalid credential name"));
    }
    return QDir::toNativeSeparators(appSupportDirectory()) + QDir::separator() + name + kCredSuffix;
}

QCoro::Task<> ApiService::saveCredential(QString name, QString value) {
    try {
        const QString path = _credFile(name);
        const QByteArray sealed = co_await Seam<DataProtection>::get().protect(value.toUtf8());
        writeUserFile(path, sealed);
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Error saving credential %1: %2").arg(name, errorText(error)));
    }
}

QCoro::Task<std::optional<QString>> ApiService::getCredential(QString name) {
    try {
        const QString path = _credFile(name);
        QFile file(path);
        if (!file.exists()) co_return std::nullopt;
        if (!file.open(QIODevice::ReadOnly)) throw fileError("read", path, file.errorString());
        const QByteArray bytes = file.readAll();
        file.close();
        const std::optional<QByteArray> plain =
            co_await Seam<DataProtection>::get().unprotect(bytes);
        // Bytes that cannot be unprotected are read as plain text as they stand.
        const QString text = strictUtf8(plain.value_or(bytes));
        if (text.isEmpty()) co_return std::nullopt;
        co_return text;
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Error reading credential %1: %2").arg(name, errorText(error)));
    }
    co_return std::nullopt;
}

QCoro::Task<> ApiService::deleteCredential(QString name) {
    try {
        const QString path = _credFile(name);
        QFile file(path);
        if (file.exists() && !file.remove()) throw fileError("delete", path, file.errorString());
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Error deleting credential %1: %2").arg(name, errorText(error)));
    }
    co_return;
}

}  // namespace norvane
