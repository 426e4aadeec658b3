#pragma once

#include "platform/rule_tool.h"
#include "platform/tunnel_component.h"

#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>

#include <QCoroTask>

namespace norvane {

class KillSwitch;

// Watches one connection that is meant to be up. It checks the tunnel every monitor interval and
// at once whenever the tunnel component reports a stage other than connected; a check asks the
// tunnel's status and applies the connected test, so a passing report alone never engages. A
// failed check is logged and tried again at the next pass. The first check that finds the tunnel
// down engages the kill switch for this monitor's generation and ends the monitor.
class KillSwitchMonitor : public QObject {
    Q_OBJECT
public:
    KillSwitchMonitor(KillSwitch& owner, quint64 generation);

    // Ends the monitor: no further check starts, and a check under way acts on nothing.
    void stop();
    bool running() const { return !stopped_; }
    quint64 generation() const { return generation_; }

private:
    void requestCheck();
    QCoro::Task<> check();

    KillSwitch& owner_;
    const quint64 generation_;
    QTimer timer_;
    bool stopped_ = false;
    bool checking_ = false;
    bool checkAgain_ = false;
};

// The kill switch: the firewall rules that hold traffic back after a drop the user did not ask
// for, and the monitor of the connection meant to be up. This one object owns all of their state.
// The composition root makes one with the tunnel it guards and the rule tool it drives; tests
// make their own.
//
// Rule changes run one after another in the order they were asked for, so an engagement under
// way finishes before a later clear starts, and the clear has the last word. Every arming starts
// a new generation; an engagement asked for by an older monitor, or after a disarm, does nothing.
//
// Where the tunnel component's privileged side keeps the kill switch itself
// (TunnelComponent::heldKillSwitch(), the Linux helper), this object follows it instead: no
// monitor runs and no rule is added here; the held kill switch's engagement is logged and shown
// as an engagement of this one, and a clear goes to it and logs each rule it deleted.
class KillSwitch : public QObject {
    Q_OBJECT
public:
    // `rules` may be null only where the tunnel's privileged side keeps the kill switch.
    KillSwitch(TunnelComponent& tunnel, RuleTool* rules, QObject* parent = nullptr);
    ~KillSwitch() override;

    TunnelComponent& tunnel() const { return tunnel_; }

    // Adds the allow rules, then the block rule, and logs "Kill switch enabled".
    QCoro::Task<> engage();
    // Deletes the block rule, then the allow rules, logging each run, then "Kill switch cleared".
    QCoro::Task<> clear();
    // As clear(), for rules an earlier run may have left: deletes only the rules the tool reports
    // in force, or every rule when it cannot tell.
    QCoro::Task<> clearLeftovers();
    // engage() on behalf of the monitor of `generation`; nothing when that monitor is no longer
    // the armed one by the time the change's turn comes.
    QCoro::Task<> engageFor(quint64 generation);

    // Watches the connection that is up now with a monitor of its own; any older one ends.
    void arm();
    // The user asked for the tunnel to go down: the monitor ends and nothing engages any more.
    void disarm();
    // The tunnel is about to be replaced: the monitor ends until the next arm(), but the
    // connection still counts as wanted.
    void pause();

    // The block rule is in force: true from its addition until the rules are cleared.
    bool engaged() const { return engaged_; }
    // Engaged, or an engagement is asked for and has not finished: a clear asked for now has the
    // last word over both.
    bool engagedOrEngaging() const { return engaged_ || engagementsAhead_ > 0; }
    // A monitor is armed and has not ended.
    bool monitoring() const;
    bool userDisconnected() const { return userDisconnected_; }
    // How many disconnects have been asked for; lets a connect see one that came meanwhile.
    quint64 disconnects() const { return disconnects_; }
    // The tunnel component's privileged side keeps the kill switch (see above).
    bool isHeld() const { return held_ != nullptr; }

signals:
    void engagedChanged(bool engaged);
    // A connection is meant to be up and is watched from now on.
    void armed();
    void turnEnded();

private:
    class Turn;
    QCoro::Task<> deleteRules(bool onlyPresent);
    void setEngaged(bool engaged);
    void stopMonitor();
    void followHeld(bool engaged);
    HeldKillSwitch* held() const { return held_; }
    RuleTool& rules();

    TunnelComponent& tunnel_;
    RuleTool* rules_;
    HeldKillSwitch* held_ = nullptr;

    QPointer<KillSwitchMonitor> monitor_;
    quint64 generation_ = 0;
    quint64 armedGeneration_ = 0;  // 0: nothing is armed
    quint64 nextTicket_ = 0;
    quint64 serving_ = 0;
    quint64 disconnects_ = 0;
    int engagementsAhead_ = 0;  // engagements waiting for their turn or under way
    bool engaged_ = false;
    bool userDisconnected_ = false;
};

}  // namespace norvane
