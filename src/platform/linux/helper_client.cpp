#include "platform/linux/helper_client.h"

#include "core/errors.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCall>
#include <QDBusReply>

#include <QCoroDBusPendingCall>

#include <unistd.h>

namespace norvane {

QString helper::notInstalledText() {
    return clientError(
               QStringLiteral("The Norvane helper service is not installed. Install the norvane "
                              "package, or run: sudo cmake --install build/dev"))
        .text();
}

bool helper::runsAsRoot() { return geteuid() == 0 && getuid() == 0; }

bool HelperClient::isReachable() const {
    const QDBusConnectionInterface* daemon = bus_.interface();
    if (!bus_.isConnected() || daemon == nullptr) return false;
    const QString name = QString::fromLatin1(helper::kService);
    if (daemon->isServiceRegistered(name).value()) return true;
    const QDBusReply<QStringList> activatable = daemon->activatableServiceNames();
    return activatable.isValid() && activatable.value().contains(name);
}

QCoro::Task<QVariantList> HelperClient::call(QString method, QVariantList arguments,
                                             std::chrono::milliseconds timeout) {
    QDBusMessage request = QDBusMessage::createMethodCall(
        QString::fromLatin1(helper::kService), QString::fromLatin1(helper::kPath),
        QString::fromLatin1(helper::kInterface), method);
    request.setArguments(arguments);
    QDBusPendingCall pending = bus_.asyncCall(request, static_cast<int>(timeout.count()));
    co_await pending;
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ErrorMessage) co_return reply.arguments();

    const QString name = reply.errorName();
    if (name == QLatin1String(helper::kNotAuthorized)) throw PermissionError(reply.errorMessage());
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        (!bus_.isConnected())) {
        throw Error(helper::notInstalledText());
    }
    if (name == QLatin1String(helper::kInvalidArgument) || name == QLatin1String(helper::kFailed)) {
        throw Error(reply.errorMessage());
    }
    throw clientError(QStringLiteral("The Norvane helper did not answer: ") + reply.errorMessage());
}

}  // namespace norvane
