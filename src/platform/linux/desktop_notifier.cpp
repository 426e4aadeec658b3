/*
 * Sends desktop notifications over D-Bus strictly one at a time, and each one replaces the
 * previous by the id the service returned. notify holds busy_ for its turn and emits turnEnded on
 * success and failure alike, so waiting callers always resume.
 */
#include "platform/linux/desktop_notifier.h"

#include "core/errors.h"

#include <QDBusMessage>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <QCoroDBusPendingCall>
#include <QCoroSignal>

namespace norvane {
namespace {
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kApplication = QStringLiteral("Norvane VPN");
const QString kIcon = QStringLiteral("norvane");
// The notification protocol's urgency levels: 0 low, 1 normal, 2 critical (kept until dismissed).
constexpr uchar kCritical = 2;
// The server decides how long a notification stays.
constexpr int kServerTimeout = -1;
}  // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus) : bus_(std::move(bus)) {}

QCoro::Task<> DesktopNotifier::notify(QString summary, QString body) {
    while (busy_) co_await qCoro(this, &DesktopNotifier::turnEnded);
    // Waiters recheck busy_ after each turnEnded, so only one of them takes the turn.
    busy_ = true;
    try {
        co_await show(std::move(summary), std::move(body));
    } catch (...) {
        busy_ = false;
        emit turnEnded();
        throw;
    }
    busy_ = false;
    emit turnEnded();
}

QCoro::Task<> DesktopNotifier::show(QString summary, QString body) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kPath, kService, QStringLiteral("Notify"));
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(kCritical));
    hints.insert(QStringLiteral("desktop-entry"), QStringLiteral("norvane"));
    // Notify's argument order: application, id to replace, icon, summary, body, actions (none),
    // hints, timeout.
    call << kApplication << shown_ << kIcon << summary << body << QStringList() << hints
         << kServerTimeout;
    QDBusPendingCall pending = bus_.asyncCall(call);
    co_await pending;
    const QDBusPendingReply<uint> reply = pending;
    if (reply.isError()) {
        throw Error(QStringLiteral("Notification error: ") + reply.error().message());
    }
    // Updated only on success, so after a failure the next notification replaces the last one
    // shown.
    shown_ = reply.value();
}

}  // namespace norvane
