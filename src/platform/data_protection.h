#pragma once

#include <QByteArray>

#include <QCoroTask>

#include <optional>

namespace norvane {

// Protects bytes so that only the current user can read them back on this machine. Used for
// the stored values and the cached tunnel configurations; what reaches the disk is only ever
// the protected form.
class DataProtection {
public:
    virtual ~DataProtection() = default;
    // The protected form of `plain`. Throws Error when protection is not possible; nothing is
    // ever answered in the clear.
    virtual QCoro::Task<QByteArray> protect(QByteArray plain) = 0;
    // The plain bytes, or nothing when `data` cannot be unprotected: it is not something this
    // user protected, it was altered, or it was protected under a key that is gone. Callers then
    // read it as it stands. Throws Error only when the protection facility itself cannot be
    // reached (for example a locked or missing key store).
    virtual QCoro::Task<std::optional<QByteArray>> unprotect(QByteArray data) = 0;
};

}  // namespace norvane
