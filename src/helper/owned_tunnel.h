#pragma once

#include "helper/config/wireguard_config.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

#include <QCoroTask>

#include <utility>

namespace norvane {

// The helper's one tunnel as its owner (ConnectionOwner) drives it. Runs as root.
//
// The interface's name is fixed when the tunnel is made; nobody else chooses it. Everything a
// tunnel takes down or cleans away is what its own up() left, or what adoptStored() took back:
// never an interface, rule or DNS entry it did not create. Failures throw Error with a fixed
// text; NoAnswerError when the server stays silent within the answer wait, and nothing of the
// start then stays up.
class OwnedTunnel {
public:
    // What an up() left in the system, as the state file keeps it for a restarted helper.
    struct StoredFootprint {
        // The interface it created, 0 when nothing of it is left to take down.
        int interfaceIndex = 0;
        // All of it, in the tunnel's own strict form (never a key).
        QByteArray text;
        bool operator==(const StoredFootprint&) const = default;
    };

    virtual ~OwnedTunnel() = default;

    virtual const QString& interfaceName() const = 0;
    // Brings the interface up from `config` and completes at the server's first answer.
    virtual QCoro::Task<> up(wireguard::TunnelConfig config) = 0;
    // Takes down what up() (or adoptStored()) left; nothing to do when that is nothing.
    virtual QCoro::Task<> down() = 0;
    // Whether the interface it created is there (with the index it had).
    virtual bool isUp() const = 0;
    // The latest handshake of any peer, in seconds since the epoch; 0 for none or no interface.
    virtual QCoro::Task<qint64> lastHandshake() = 0;
    // The peers' endpoints as WireGuard was given them (addresses and ports).
    virtual QCoro::Task<QList<std::pair<QHostAddress, quint16>>> endpoints() = 0;

    virtual StoredFootprint storedFootprint() const = 0;
    // A restarted helper takes back what an earlier run's tunnel left (down() then removes it);
    // false, with nothing taken, when the text is not this kind of tunnel's footprint.
    virtual bool adoptStored(const StoredFootprint& footprint) = 0;
};

}  // namespace norvane
