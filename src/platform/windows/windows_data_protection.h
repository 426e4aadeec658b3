#pragma once

#include "platform/data_protection.h"

#include <functional>
#include <string>

namespace norvane {

// Per-user protection over the system's Data Protection API. The two system calls are handed
// in (win32::protectForUser / unprotectForUser on Windows), so this adapter builds and is
// tested on every platform.
class WindowsDataProtection : public DataProtection {
public:
    // (input, output, error) -> success
    using SystemCall = std::function<bool(const std::string&, std::string&, std::string&)>;

    WindowsDataProtection(SystemCall protectForUser, SystemCall unprotectForUser)
        : protect_(std::move(protectForUser)), unprotect_(std::move(unprotectForUser)) {}

    QCoro::Task<QByteArray> protect(QByteArray plain) override;
    // Whatever the system cannot open for this user answers nothing.
    QCoro::Task<std::optional<QByteArray>> unprotect(QByteArray data) override;

private:
    SystemCall protect_;
    SystemCall unprotect_;
};

}  // namespace norvane
