#pragma once

#include "helper/dbus/helper_bus.h"  // RuleOutcome

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>

namespace norvane {

// What the keeper needs to know of a tunnel that is meant to be up.
struct GuardedTunnel {
    QString interfaceName;
    int interfaceIndex = 0;
    bool fullTunnel = false;                // AllowedIPs hold 0.0.0.0/0 or ::/0
    QList<QHostAddress> endpoints;          // the peers' endpoint addresses, resolved
    QList<quint16> endpointPorts;           // the same peers' ports, in the same order
};

// The helper's kill switch: it keeps the machine's traffic inside the tunnel that is meant to be
// up, whichever process dies. For a full tunnel a guard is in force in the kernel from tunnelUp()
// until release(): outbound and forwarded traffic leaves only through the tunnel, to its
// endpoints, to the allow list, on loopback, to directly attached networks and for the link's own
// housekeeping (DHCP, neighbour and router discovery). It also watches the tunnel (its link, and
// its last handshake against the reject-after time) and, at an unexpected drop, adds the four
// rules of the kill switch (the allow rules of the allow list, then the block rule) at once.
// Nothing here lives only in the process: a restarted helper finds its guard and rules in the
// kernel (adopt()).
class KillSwitchKeeper : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~KillSwitchKeeper() override = default;

    // The tunnel is up and meant to stay up: guard it (full tunnel) and watch it.
    virtual QCoro::Task<> tunnelUp(GuardedTunnel tunnel) = 0;
    // The owner asked for the tunnel to go down (disconnect, sign-out, quit): watching ends, the
    // guard and the rules go. Answers each rule deleted, block rule first.
    virtual QCoro::Task<QList<RuleOutcome>> release() = 0;
    // A restarted helper takes back what the kernel still holds for `tunnel` (guard, rules) and
    // watches it again.
    virtual QCoro::Task<> adopt(GuardedTunnel tunnel) = 0;
    // The rules are in force (engaged after a drop), until release().
    virtual bool engaged() const = 0;

signals:
    // The tunnel dropped without being asked to (link gone, or no handshake for longer than the
    // reject-after time); the rules are being added.
    void dropped();
    void engagedChanged(bool engaged);
};

}  // namespace norvane
