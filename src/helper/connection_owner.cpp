/*
 * Runs connect, disconnect and kill-switch clears strictly one at a time through a ticket queue.
 * awaitTurn hands each request a ticket and waits until serving_ reaches it; the Turn it leads
 * into records the stage, and its destructor advances serving_ and emits turnEnded to wake the
 * next waiter. Inside a turn each operation checks the caller, drives OwnedTunnel and
 * KillSwitchKeeper, and keeps owner_, meantUp_, fullTunnel_ and dropped_ in step with the state
 * file that restore reads after a restart. status derives a stage code from these fields and the
 * handshake age, and tellStatus emits it only when it changed.
 */
#include "helper/connection_owner.h"

#include "core/async.h"
#include "core/log.h"

#include <QDateTime>

#include <QCoroSignal>

namespace norvane {
namespace {

// Stage codes used both as Turn stages (underWay_) and as derived states in status(); kReconnect
// is only ever derived, never a stage.
const QString kConnected = QStringLiteral("connected");
const QString kConnecting = QStringLiteral("connecting");
const QString kDisconnecting = QStringLiteral("disconnecting");
const QString kDisconnected = QStringLiteral("disconnected");
const QString kReconnect = QStringLiteral("reconnect");

// The text names no user id, so a refused caller learns nothing about who owns the tunnel.
PermissionError notOwner() {
    return PermissionError(
        clientError(QStringLiteral("Not allowed to control the VPN tunnel: another user's "
                                   "connection is in use"))
            .text());
}

// The parser's message goes into the thrown text unchanged, behind a fixed prefix.
wireguard::TunnelConfig readConfig(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    auto parsed = wireguard::parseTunnelConfig(std::string_view(bytes.constData(), bytes.size()));
    if (const auto* refused = std::get_if<wireguard::ConfigError>(&parsed)) {
        throw InvalidConfigurationError(
            clientError(QStringLiteral("Invalid tunnel configuration: ") +
                        QString::fromStdString(refused->message))
                .text());
    }
    return std::get<wireguard::TunnelConfig>(std::move(parsed));
}

}  // namespace

// One operation's hold on the queue; ending it lets the next operation start, also when the
// operation failed.
class ConnectionOwner::Turn {
public:
    // While the turn lives, status() reports this stage ahead of anything derived from the tunnel;
    // an empty stage (clear, restore) lets the derived state show instead.
    Turn(ConnectionOwner& owner, QString stage) : owner_(owner) {
        owner_.underWay_ = std::move(stage);
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    // Runs on normal return and on exceptions alike, so a failed operation still frees the queue;
    // clearing underWay_ first makes the refreshed status reflect the tunnel rather than the
    // stage.
    ~Turn() {
        owner_.underWay_.clear();
        ++owner_.serving_;
        emit owner_.turnEnded();
        owner_.refresh();
    }

private:
    ConnectionOwner& owner_;
};

ConnectionOwner::ConnectionOwner(OwnedTunnel& tunnel, KillSwitchKeeper& keeper, StateFile stateFile,
                                 Timings timings, QObject* parent)
    : QObject(parent),
      tunnel_(tunnel),
      keeper_(keeper),
      stateFile_(std::move(stateFile)),
      timings_(timings) {
    told_.state = kDisconnected;
    connect(&keeper_, &KillSwitchKeeper::dropped, this, [this] {
        // releaseAndTakeDown clears meantUp_ before releasing, so a drop seen during a deliberate
        // teardown is not marked as one.
        if (!meantUp_) return;
        logLine(QStringLiteral("The tunnel dropped; the kill switch holds traffic back"));
        dropped_ = true;
        refresh();
    });
    connect(&keeper_, &KillSwitchKeeper::engagedChanged, this, [this] { refresh(); });
}

QCoro::Task<> ConnectionOwner::awaitTurn(Abandoned abandoned) {
    // Checked before a ticket is taken, so a refused request leaves the ticket sequence unbroken.
    if (waiting_ >= kMostWaiting) {
        throw BusyError(
            clientError(QStringLiteral("The VPN helper is busy with other requests; try again"))
                .text());
    }
    // Example: with nextTicket_ 5 and serving_ 3, this request waits until two turns have ended.
    const quint64 ticket = nextTicket_++;
    ++waiting_;
    while (serving_ != ticket) co_await qCoro(this, &ConnectionOwner::turnEnded);
    --waiting_;
    if (abandoned && *abandoned) {
        // The caller is gone: its turn passes without anything run.
        ++serving_;
        emit turnEnded();
        throw Error(clientError(QStringLiteral("The caller has gone")).text());
    }
}

void ConnectionOwner::requireOwnerOrRoot(uint caller) const {
    // Caller 0 (root) always passes, and with no owner recorded any caller does.
    if (caller != 0 && owner_ && *owner_ != caller) throw notOwner();
}

QCoro::Task<> ConnectionOwner::connectTunnel(uint caller, QString config, Abandoned abandoned) {
    // Read before anything else: a refused text never waits, and nothing runs for it.
    wireguard::TunnelConfig typed = readConfig(config);
    co_await awaitTurn(abandoned);
    Turn turn(*this, kConnecting);
    requireOwnerOrRoot(caller);
    // Tells "connecting" at once instead of waiting for the whole operation.
    detach(tellStatus());
    // A connect replaces the tunnel that is up (the caller's own): its kill switch goes with it.
    if (meantUp_ || tunnel_.storedFootprint().interfaceIndex != 0) co_await releaseAndTakeDown();
    owner_ = caller;
    fullTunnel_ = typed.isFullTunnel();
    dropped_ = false;
    try {
        co_await tunnel_.up(std::move(typed));
    } catch (...) {
        // meantUp_ is still false here, so clearing the owner and the file leaves nothing claiming
        // a tunnel.
        owner_.reset();
        stateFile_.remove();
        throw;
    }
    meantUp_ = true;
    // Saved before the keeper guards, so a restart from here on finds the tunnel meant up and lets
    // the keeper adopt it.
    saveState();
    co_await keeper_.tunnelUp(co_await guarded(fullTunnel_));
    logLine(QStringLiteral("Tunnel %1 up for user %2")
                .arg(tunnel_.interfaceName(), QString::number(caller)));
}

QCoro::Task<QList<RuleOutcome>> ConnectionOwner::disconnect(uint caller, Abandoned abandoned) {
    co_await awaitTurn(abandoned);
    Turn turn(*this, kDisconnecting);
    requireOwnerOrRoot(caller);
    detach(tellStatus());
    const QList<RuleOutcome> outcomes = co_await releaseAndTakeDown();
    logLine(QStringLiteral("Tunnel %1 down for user %2")
                .arg(tunnel_.interfaceName(), QString::number(caller)));
    co_return outcomes;
}

QCoro::Task<QList<RuleOutcome>> ConnectionOwner::clearKillSwitch(uint caller, Abandoned abandoned) {
    co_await awaitTurn(abandoned);
    Turn turn(*this, QString());
    requireOwnerOrRoot(caller);
    const QList<RuleOutcome> outcomes = co_await keeper_.release();
    dropped_ = false;
    if (meantUp_ && tunnel_.isUp()) {
        // A tunnel that still carries traffic stays guarded: only the rules of a drop go.
        co_await keeper_.tunnelUp(co_await guarded(fullTunnel_));
    } else {
        meantUp_ = false;
        // The owner stays only while an interface index is still recorded for the tunnel.
        if (tunnel_.storedFootprint().interfaceIndex == 0) owner_.reset();
    }
    saveState();
    co_return outcomes;
}

QCoro::Task<QList<RuleOutcome>> ConnectionOwner::releaseAndTakeDown() {
    // The kill switch first, as a disconnect of the client does: the rules go, then the tunnel.
    meantUp_ = false;
    const QList<RuleOutcome> outcomes = co_await keeper_.release();
    co_await tunnel_.down();
    owner_.reset();
    dropped_ = false;
    stateFile_.remove();
    co_return outcomes;
}

QCoro::Task<GuardedTunnel> ConnectionOwner::guarded(bool fullTunnel) {
    GuardedTunnel tunnel;
    tunnel.interfaceName = tunnel_.interfaceName();
    tunnel.interfaceIndex = tunnel_.storedFootprint().interfaceIndex;
    tunnel.fullTunnel = fullTunnel;
    // Addresses and ports go into two parallel lists, matched by index.
    for (const auto& [address, port] : co_await tunnel_.endpoints()) {
        tunnel.endpoints.append(address);
        tunnel.endpointPorts.append(port);
    }
    co_return tunnel;
}

QCoro::Task<> ConnectionOwner::restore() {
    // Takes a turn like any request, so requests that arrive before restore finishes wait for it;
    // with no Abandoned it cannot be cancelled.
    co_await awaitTurn({});
    Turn turn(*this, QString());
    const std::optional<HelperState> state = stateFile_.read();
    if (!state) co_return;
    if (state->interfaceName != tunnel_.interfaceName()) {
        logLine(QStringLiteral("The state file names another interface; left alone"));
        co_return;
    }
    // Returns early without touching owner_ or the state file.
    if (!tunnel_.adoptStored(state->footprint)) {
        logLine(
            QStringLiteral("The state file's footprint of the tunnel is unreadable; left alone"));
        co_return;
    }
    owner_ = state->ownerUid;
    meantUp_ = state->meantUp;
    fullTunnel_ = state->fullTunnel;
    if (tunnel_.isUp()) {
        logLine(QStringLiteral("Took back tunnel %1 of user %2")
                    .arg(tunnel_.interfaceName(), QString::number(state->ownerUid)));
        if (meantUp_) co_await keeper_.adopt(co_await guarded(fullTunnel_));
    } else {
        // The tunnel went while no helper watched: what it left in the system goes, but its
        // kill switch stays in force until its owner disconnects.
        logLine(QStringLiteral("Tunnel %1 of user %2 is gone; removing what it left")
                    .arg(tunnel_.interfaceName(), QString::number(state->ownerUid)));
        co_await tunnel_.down();
        // The guard is built from the recorded interface index alone, with no endpoints, since the
        // tunnel is no longer there to ask.
        if (meantUp_) {
            dropped_ = true;
            GuardedTunnel gone;
            gone.interfaceName = tunnel_.interfaceName();
            gone.interfaceIndex = state->footprint.interfaceIndex;
            gone.fullTunnel = fullTunnel_;
            co_await keeper_.adopt(gone);
        } else {
            owner_.reset();
        }
    }
    saveState();
    refresh();
}

void ConnectionOwner::saveState() {
    // Without an owner, nothing is worth restoring, so the file goes.
    if (!owner_) {
        stateFile_.remove();
        return;
    }
    stateFile_.write(
        {*owner_, tunnel_.interfaceName(), tunnel_.storedFootprint(), meantUp_, fullTunnel_});
}

QCoro::Task<ConnectionOwner::Status> ConnectionOwner::status() {
    Status status;
    status.killSwitchEngaged = keeper_.engaged();
    if (tunnel_.isUp()) {
        status.interfaceName = tunnel_.interfaceName();
        status.lastHandshake = co_await tunnel_.lastHandshake();
    }
    // Only used when lastHandshake is non-zero. Example: rejectAfter 180 plus margin 15 gives 195,
    // so a handshake 200 seconds ago reads "reconnect", while none yet reads "connecting".
    const qint64 age = QDateTime::currentSecsSinceEpoch() - status.lastHandshake;
    if (!underWay_.isEmpty()) {
        status.state = underWay_;
    } else if (!tunnel_.isUp()) {
        status.state = kDisconnected;
    } else if (dropped_ || (status.lastHandshake != 0 &&
                            age > (timings_.rejectAfter + timings_.margin).count())) {
        status.state = kReconnect;
    } else {
        status.state = status.lastHandshake == 0 ? kConnecting : kConnected;
    }
    co_return status;
}

void ConnectionOwner::refresh() { detach(tellStatus()); }

QCoro::Task<> ConnectionOwner::tellStatus() {
    const Status now = co_await status();
    // told_ starts as "disconnected", so an idle helper's first status is not emitted.
    if (now == told_) co_return;
    told_ = now;
    emit statusChanged(told_);
}

}  // namespace norvane
