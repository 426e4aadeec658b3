/*
 * Works out in steps over the session bus why the Secret Service fails, awaiting each call. It
 * checks whether the service name is owned or can be started, whether the default collection alias
 * resolves, and whether that collection is locked. Each recognised failure maps to one of three
 * user texts, and any outcome the probe cannot place gives an empty string. Bus-daemon calls and
 * property reads share one helper that sends a message and waits for its reply.
 */
#include "platform/linux/secret_service_probe.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>

#include <QCoroDBusPendingCall>

namespace norvane {
namespace {
const QString kSecrets = QStringLiteral("org.freedesktop.secrets");
const QString kDefaultCollection = QStringLiteral("/org/freedesktop/secrets/aliases/default");
const QString kCollection = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kNameHasOwner = QStringLiteral("NameHasOwner");
const QString kListActivatable = QStringLiteral("ListActivatableNames");
const QString kLockedProperty = QStringLiteral("Locked");
const QString kLabelProperty = QStringLiteral("Label");

const QString kNoService = QStringLiteral(
    "No keyring is running to keep your session in. Norvane VPN keeps it in your desktop's "
    "keyring (a Secret Service such as GNOME Keyring or KWallet): install or start one, then "
    "sign in again.");
const QString kNoCollection = QStringLiteral(
    "Your keyring has no default keyring to keep your session in. Create one (for example a "
    "keyring named \"Login\" in your desktop's Passwords and Keys), then sign in again.");
const QString kLocked = QStringLiteral(
    "Your keyring \"%1\" is locked. Unlock it (in your desktop's Passwords and Keys, or by "
    "signing out of the desktop and in again), then sign in again.");

// Awaits the pending call and answers whatever came back, a reply or an error message. Nothing
// here throws on a D-Bus error.
QCoro::Task<QDBusMessage> ask(QDBusConnection bus, QDBusMessage call) {
    QDBusPendingCall pending = bus.asyncCall(call);
    co_await pending;
    co_return pending.reply();
}

// Calls a method on the bus daemon itself.
QCoro::Task<QDBusMessage> busCall(QDBusConnection bus, QString method, QVariantList arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
        QStringLiteral("org.freedesktop.DBus"), method);
    call.setArguments(arguments);
    co_return co_await ask(bus, call);
}

// Reads one property of the default collection through the alias path. Because the call is
// addressed to the secrets name, the bus can start an activatable service for it.
QCoro::Task<QDBusMessage> collectionProperty(QDBusConnection bus, QString name) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        kSecrets, kDefaultCollection, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    call << kCollection << name;
    co_return co_await ask(bus, call);
}

QVariant value(const QDBusMessage& reply) {
    // Error replies and empty replies give an invalid QVariant, so callers read false or an empty
    // text.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return {};
    return reply.arguments().first().value<QDBusVariant>().variant();
}
}  // namespace

QCoro::Task<QString> explainSecretServiceFailure(QDBusConnection bus) {
    if (!bus.isConnected()) co_return kNoService;
    // Built before the co_await: GCC 12 cannot keep literal temporaries across a suspension.
    const QVariantList name{kSecrets};
    const QDBusMessage owned = co_await busCall(bus, kNameHasOwner, name);
    // If the bus daemon cannot even answer NameHasOwner, the probe cannot judge and answers empty.
    if (owned.type() != QDBusMessage::ReplyMessage) co_return QString();
    if (!owned.arguments().value(0).toBool()) {
        const QDBusMessage startable = co_await busCall(bus, kListActivatable, QVariantList());
        // A name that nobody owns and the bus cannot start means there is no service at all.
        if (!startable.arguments().value(0).toStringList().contains(kSecrets)) co_return kNoService;
    }
    const QDBusMessage locked = co_await collectionProperty(bus, kLockedProperty);
    if (locked.type() == QDBusMessage::ErrorMessage) {
        const QString error = locked.errorName();
        // Activatable, but it did not start.
        if (error.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn.")) ||
            error == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown")) {
            co_return kNoService;
        }
        // The alias leads nowhere: the service runs but has no default collection.
        if (error.endsWith(QLatin1String(".NoSuchObject")) ||
            error.endsWith(QLatin1String(".UnknownObject")) ||
            error.endsWith(QLatin1String(".UnknownMethod"))) {
            co_return kNoCollection;
        }
        // Any other error is not one the probe can explain.
        co_return QString();
    }
    // An unlocked collection, or a Locked value that cannot be read, means nothing is found wrong
    // here.
    if (!value(locked).toBool()) co_return QString();
    QString label = value(co_await collectionProperty(bus, kLabelProperty)).toString();
    // A missing label falls back to Login so the text still names a keyring, for example: Your
    // keyring "Login" is locked.
    if (label.isEmpty()) label = QStringLiteral("Login");
    co_return kLocked.arg(label);
}

}  // namespace norvane
