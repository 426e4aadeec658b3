#pragma once

#include <QDBusConnection>
#include <QString>

#include <optional>

#include <QCoroTask>

namespace norvane {

// Decides whether a caller on the system bus may use the helper: root always may; anybody else
// only when polkit grants the one action of the helper to that caller (the bus name is the
// subject, so polkit knows the caller's process and session, not what the caller says).
// `allowedUid`, when given, is one more user who may without asking polkit: for a lab's network
// namespace, where no session manager runs for polkit to ask; the bus never starts the helper
// with it. The bus daemon, not the caller, says which user a caller is.
class Authority {
public:
    static constexpr char kAction[] = "net.norvane.helper.connect";

    explicit Authority(QDBusConnection bus, std::optional<uint> allowedUid = std::nullopt)
        : bus_(std::move(bus)), allowedUid_(allowedUid) {}
    // Throws PermissionError with the text the caller sees when the caller may not.
    QCoro::Task<> requireAuthorized(QString caller);

private:
    QDBusConnection bus_;
    std::optional<uint> allowedUid_;
};

}  // namespace norvane
