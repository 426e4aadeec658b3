#pragma once

#include "core/errors.h"
#include "helper/kill_switch_keeper.h"
#include "helper/no_answer_error.h"
#include "helper/owned_tunnel.h"
#include "helper/state_file.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace norvane {

// The configuration was refused by the strict reader; the text says why.
class InvalidConfigurationError : public Error {
    using Error::Error;
};
// Too many operations are already waiting for their turn.
class BusyError : public Error {
    using Error::Error;
};

// The helper's one tunnel and everything that belongs to it: the interface it made, the kill
// switch that guards it (through the keeper), the user who connected it, and the state file
// that lets a restarted helper take all of it back.
//
// Operations that change something (connect, disconnect, clear) run strictly one after another,
// in the order they were asked for; one asked for while another runs waits for its turn (at most
// kMostWaiting wait, more are refused with BusyError). A caller that gives up while waiting
// (Abandoned set) loses its turn without anything run. Only the user who connected, or root,
// may disconnect, clear or replace the tunnel (PermissionError otherwise).
class ConnectionOwner : public QObject {
    Q_OBJECT
public:
    static constexpr int kMostWaiting = 4;

    struct Timings {
        // WireGuard's reject-after time: a tunnel whose last handshake is older (plus the margin)
        // no longer carries traffic.
        std::chrono::seconds rejectAfter{180};
        std::chrono::seconds margin{15};
    };
    struct Status {
        QString state;  // a stage code: "connected", "connecting", "reconnect", ...
        bool killSwitchEngaged = false;
        QString interfaceName;
        qint64 lastHandshake = 0;  // seconds since the epoch, 0 for none
        bool operator==(const Status&) const = default;
    };
    // Set when the caller of an operation has gone; the operation then never starts.
    using Abandoned = std::shared_ptr<bool>;

    ConnectionOwner(OwnedTunnel& tunnel, KillSwitchKeeper& keeper, StateFile stateFile,
                    Timings timings, QObject* parent = nullptr);
    ConnectionOwner(OwnedTunnel& tunnel, KillSwitchKeeper& keeper, StateFile stateFile,
                    QObject* parent = nullptr)
        : ConnectionOwner(tunnel, keeper, std::move(stateFile), Timings(), parent) {}

    // At start: takes back the tunnel an earlier run left (its interface still there with the
    // same index), or removes what that run's tunnel left in the system; the keeper keeps its
    // rules either way while a tunnel is meant to be up.
    QCoro::Task<> restore();

    // Brings the tunnel up for `caller` from the configuration text (read strictly first,
    // InvalidConfigurationError before anything runs), replacing the caller's own tunnel. Once
    // the server has answered, the keeper guards it. NoAnswerError when the server stays
    // silent; Error with a fixed text for everything else.
    QCoro::Task<> connectTunnel(uint caller, QString config, Abandoned abandoned = {});
    // The kill switch goes (guard and rules, each rule deleted answered), then the tunnel.
    QCoro::Task<QList<RuleOutcome>> disconnect(uint caller, Abandoned abandoned = {});
    // The kill switch's rules go. A tunnel that is still up stays guarded; one that went is no
    // longer meant to be up (the user's way out after a drop).
    QCoro::Task<QList<RuleOutcome>> clearKillSwitch(uint caller, Abandoned abandoned = {});
    // Needs no turn: answers at once, also while an operation runs.
    QCoro::Task<Status> status();
    // The last status told (statusChanged).
    const Status& lastStatus() const { return told_; }

    // The user the tunnel belongs to, while one is meant to be up or its interface is there.
    std::optional<uint> owner() const { return owner_; }

signals:
    // Every change of the status, told once.
    void statusChanged(const norvane::ConnectionOwner::Status& status);
    // An operation's turn has ended (the queue's own signal).
    void turnEnded();

private:
    class Turn;
    QCoro::Task<> awaitTurn(Abandoned abandoned);
    void requireOwnerOrRoot(uint caller) const;
    QCoro::Task<QList<RuleOutcome>> releaseAndTakeDown();
    QCoro::Task<GuardedTunnel> guarded(bool fullTunnel);
    void saveState();
    void refresh();
    QCoro::Task<> tellStatus();

    OwnedTunnel& tunnel_;
    KillSwitchKeeper& keeper_;
    StateFile stateFile_;
    Timings timings_;
    std::optional<uint> owner_;
    bool meantUp_ = false;
    bool fullTunnel_ = false;
    bool dropped_ = false;  // the keeper saw the tunnel drop
    QString underWay_;      // the stage code of the operation that runs, if any
    quint64 nextTicket_ = 0;
    quint64 serving_ = 0;
    int waiting_ = 0;
    Status told_;
};

}  // namespace norvane
