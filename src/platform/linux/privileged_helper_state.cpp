/*
 * Describes the helper's state for display. It asks the system bus whether the name is owned, and
 * if not, whether the bus can start it.
 */
#include "platform/privileged_helper_state.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusReply>

namespace norvane {

// The helper is a system-bus service that D-Bus starts on demand.
QString privilegedHelperState() {
    const QString name = QStringLiteral("net.norvane.Helper1");
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return QStringLiteral("unknown (no system bus)");
    QDBusConnectionInterface* daemon = bus.interface();
    // An owned name reads as running, whatever the activation files say.
    if (daemon->isServiceRegistered(name)) return QStringLiteral("running (%1)").arg(name);
    const QDBusReply<QStringList> activatable =
        daemon->call(QStringLiteral("ListActivatableNames"));
    // A failed ListActivatableNames call, like a list without the name, reads as not installed.
    if (activatable.isValid() && activatable.value().contains(name)) {
        return QStringLiteral("installed, not running (%1)").arg(name);
    }
    return QStringLiteral("not installed (%1)").arg(name);
}

}  // namespace norvane
