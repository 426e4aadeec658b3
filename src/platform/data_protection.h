#pragma once

#include <QByteArray>

#include <QCoroTask>

#include <optional>

namespace norvane {

// Protects bytes so that only the current user can read them back on this machine.
class DataProtection {
public:
    virtual ~DataProtection() = default;
    // The protected form of `plain`. Throws Error when protection is not possible.
    virtual QCoro::Task<QByteArray> protect(QByteArray plain) = 0;
    // The plain bytes, or nothing when `data` is not something this user protected (callers
    // then read it as it stands). Throws Error when the protection facility itself fails.
    virtual QCoro::Task<std::optional<QByteArray>> unprotect(QByteArray data) = 0;
};

}  // namespace norvane
