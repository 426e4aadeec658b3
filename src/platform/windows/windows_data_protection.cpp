/*
 * Adapts the Qt-free DPAPI functions to QByteArray coroutines. protect throws with the system's
 * message on failure, while unprotect answers no value and drops the message.
 */
#include "platform/windows/windows_data_protection.h"

#include "core/errors.h"

#include <QString>

namespace norvane {

QCoro::Task<QByteArray> WindowsDataProtection::protect(QByteArray plain) {
    std::string sealed;
    std::string error;
    if (!protect_(plain.toStdString(), sealed, error)) {
        throw Error(QStringLiteral("Data protection error: ") + QString::fromStdString(error));
    }
    co_return QByteArray::fromStdString(sealed);
}

QCoro::Task<std::optional<QByteArray>> WindowsDataProtection::unprotect(QByteArray data) {
    std::string plain;
    std::string error;
    if (!unprotect_(data.toStdString(), plain, error)) co_return std::nullopt;
    co_return QByteArray::fromStdString(plain);
}

}  // namespace norvane
