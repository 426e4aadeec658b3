#pragma once

#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QHash>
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
//
// One polkit check per caller is pending at a time: a caller's further calls meanwhile wait for
// its answer. callerGone() cancels a pending check (polkit may be showing a password dialog).
class Authority {
public:
    static constexpr char kAction[] = "net.norvane.helper.connect";

    explicit Authority(QDBusConnection bus, std::optional<uint> allowedUid = std::nullopt)
        : bus_(std::move(bus)), allowedUid_(allowedUid) {}
    // Answers the caller's user id. Throws PermissionError with the text the caller sees when
    // the caller may not.
    QCoro::Task<uint> requireAuthorized(QString caller);
    // The caller left the bus: its pending check is cancelled.
    void callerGone(const QString& caller);

private:
    struct Check {
        QDBusPendingCall reply;
        QString cancellationId;
    };

    QDBusConnection bus_;
    std::optional<uint> allowedUid_;
    QHash<QString, Check> pending_;
    quint64 checks_ = 0;
};

}  // namespace norvane
