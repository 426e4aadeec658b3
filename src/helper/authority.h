#pragma once

#include <QDBusConnection>
#include <QString>

#include <QCoroTask>

namespace norvane {

// Decides whether a caller on the system bus may use the helper: root always may; anybody else
// only when polkit grants the one action of the helper to that caller (the bus name is the
// subject, so polkit knows the caller's process and session, not what the caller says).
class Authority {
public:
    static constexpr char kAction[] = "net.norvane.helper.connect";

    explicit Authority(QDBusConnection bus) : bus_(std::move(bus)) {}
    // Throws PermissionError with the text the caller sees when the caller may not.
    QCoro::Task<> requireAuthorized(QString caller);

private:
    QDBusConnection bus_;
};

}  // namespace norvane
