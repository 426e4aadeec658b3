// The credential store: one protected "{name}.cred" file per stored value.
#include "core/app_paths.h"
#include "core/errors.h"
#include "core/log.h"
#include "platform/data_protection.h"
#include "services/api_service.h"
#include "services/protected_file.h"

#include <QDir>
#include <QFile>

namespace norvane {
namespace {

const QString kCredSuffix = QStringLiteral(".cred");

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
        const QByteArray sealed = co_await dataProtection_.protect(value.toUtf8());
        protected_file::writeOwnerOnly(path, sealed);
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Error saving credential %1: %2").arg(name, errorText(error)));
    }
}

QCoro::Task<std::optional<QString>> ApiService::getCredential(QString name) {
    try {
        const QString path = _credFile(name);
        if (!QFile::exists(path)) co_return std::nullopt;
        const QString text = co_await protected_file::readText(dataProtection_, path);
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
        if (file.exists() && !file.remove()) {
            throw Error(QStringLiteral("Cannot delete %1: %2").arg(path, file.errorString()));
        }
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Error deleting credential %1: %2").arg(name, errorText(error)));
    }
    co_return;
}

}  // namespace norvane
