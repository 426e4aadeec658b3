/*
 * Decides, per D-Bus caller, whether it may use the helper. The user id comes from the bus daemon;
 * root and the optional extra user pass at once, and anyone else needs a polkit CheckAuthorization
 * call. PolkitSubject and its two stream operators marshal polkit's (sa{sv}) subject, and they are
 * registered with the D-Bus type system on the first requireAuthorized call. pending_ maps a
 * caller's bus name to its in-flight call and the cancellation id sent with it, so concurrent
 * calls from one caller share one check. A waiter removes the entry only if it still belongs to
 * its check, and callerGone cancels and removes it early.
 */
#include "authority.h"

#include "core/errors.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusPendingCall>
#include <QDBusReply>
#include <QDBusVariant>

#include <QCoroDBusPendingCall>

namespace norvane {
// polkit's subject: a kind and its details, (sa{sv}).
struct PolkitSubject {
    QString kind;
    QVariantMap details;
};
}  // namespace norvane

// Lets QVariant::fromValue carry a PolkitSubject as a call argument.
Q_DECLARE_METATYPE(norvane::PolkitSubject)

namespace norvane {

using Subject = PolkitSubject;

// Writes the subject as one D-Bus structure, kind then details, in the layout of polkit's
// (sa{sv}); operator>> reads it back in the same order.
QDBusArgument& operator<<(QDBusArgument& argument, const Subject& subject) {
    argument.beginStructure();
    argument << subject.kind << subject.details;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, Subject& subject) {
    argument.beginStructure();
    argument >> subject.kind >> subject.details;
    argument.endStructure();
    return argument;
}

namespace {

// CheckAuthorization's flag that lets polkit ask the user (for the allow_inactive cases).
constexpr uint kAllowUserInteraction = 1;

// Every refusal shares one prefix plus a short reason, and that text is what the caller sees.
PermissionError refused(const QString& why) {
    return PermissionError(
        clientError(QStringLiteral("Not allowed to control the VPN tunnel: ") + why).text());
}

}  // namespace

QCoro::Task<uint> Authority::requireAuthorized(QString caller) {
    // Registers the polkit argument types once per process, on the first call, before any message
    // carrying them is built.
    static const int registered = [] {
        qDBusRegisterMetaType<Subject>();
        qDBusRegisterMetaType<QMap<QString, QString>>();
        return 0;
    }();
    Q_UNUSED(registered);

    // The bus daemon, not the caller, reports which user owns the caller's bus name; a name that
    // has already left gives an invalid reply.
    const QDBusReply<uint> uid = bus_.interface()->serviceUid(caller);
    if (!uid.isValid()) throw refused(QStringLiteral("the caller is unknown"));
    // Root and the configured extra user return without polkit; with no allowedUid the second
    // comparison never matches.
    if (uid.value() == 0 || uid.value() == allowedUid_) co_return uid.value();

    // A caller already waiting for polkit joins that check instead of starting a second one, and
    // possibly a second password dialog.
    if (!pending_.contains(caller)) {
        QDBusMessage check =
            QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.PolicyKit1"),
                                           QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
                                           QStringLiteral("org.freedesktop.PolicyKit1.Authority"),
                                           QStringLiteral("CheckAuthorization"));
        const Subject subject{QStringLiteral("system-bus-name"),
                              {{QStringLiteral("name"), caller}}};
        // Each check gets a new id, e.g. "norvane-1" then "norvane-2", so a later check for the
        // same caller can be told apart from an earlier one.
        const QString cancellationId = QStringLiteral("norvane-%1").arg(++checks_);
        check << QVariant::fromValue(subject) << QString::fromLatin1(kAction)
              << QVariant::fromValue(QMap<QString, QString>()) << kAllowUserInteraction
              << cancellationId;
        // polkit may be waiting for the user to answer a password dialog.
        constexpr int kAnswerLimitMs = 5 * 60 * 1000;
        pending_.insert(caller, Check{bus_.asyncCall(check, kAnswerLimitMs), cancellationId});
    }
    // Copies: the entry goes once the answer is in, and other calls of the caller share it.
    const auto found = pending_.constFind(caller);
    QDBusPendingCall pending = found->reply;
    const QString cancellationId = found->cancellationId;
    // While suspended here, callerGone or other calls may change pending_, which is why the entry
    // is looked up again afterwards.
    co_await pending;
    const auto entry = pending_.constFind(caller);
    // Only the entry of this very check is removed; if callerGone dropped it and a newer check
    // took its place, the newer entry stays.
    if (entry != pending_.cend() && entry->cancellationId == cancellationId) {
        pending_.erase(entry);
    }
    const QDBusMessage reply = pending.reply();
    // Any error reply, the five-minute timeout included, counts as a refusal.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        throw refused(QStringLiteral("polkit gave no answer"));
    }
    // (bba{ss}): authorized, challenge, details.
    const QDBusArgument result = reply.arguments().value(0).value<QDBusArgument>();
    bool authorized = false;
    bool challenge = false;
    result.beginStructure();
    result >> authorized >> challenge;
    result.endStructure();
    // Only the authorized flag decides the answer.
    if (!authorized) throw refused(QStringLiteral("polkit did not grant it"));
    co_return uid.value();
}

void Authority::callerGone(const QString& caller) {
    const auto entry = pending_.constFind(caller);
    // With no pending check there is nothing to cancel.
    if (entry == pending_.cend()) return;
    QDBusMessage cancel =
        QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.PolicyKit1"),
                                       QStringLiteral("/org/freedesktop/PolicyKit1/Authority"),
                                       QStringLiteral("org.freedesktop.PolicyKit1.Authority"),
                                       QStringLiteral("CancelCheckAuthorization"));
    cancel << entry->cancellationId;
    // The cancel request is sent without waiting for its reply.
    bus_.asyncCall(cancel);
    // Once the entry is gone, the waiting requireAuthorized finds no entry with its id after
    // resuming, so it removes nothing.
    pending_.erase(entry);
}

}  // namespace norvane
