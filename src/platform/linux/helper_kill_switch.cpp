/*
 * Hands kill-switch clearing to the helper client and keeps the engaged state the helper last
 * reported, signalling only when it changes.
 */
#include "platform/linux/helper_kill_switch.h"

namespace norvane {

// Each rule outcome from the helper becomes one deletion with the same rule and exit code, in the
// helper's order.
QCoro::Task<QList<HeldKillSwitch::Deletion>> HelperKillSwitch::clear() {
    const QList<RuleOutcome> outcomes = co_await helper_.clearKillSwitch();
    QList<Deletion> deletions;
    for (const RuleOutcome& outcome : outcomes) deletions.append({outcome.rule, outcome.exitCode});
    co_return deletions;
}

void HelperKillSwitch::setEngaged(bool engaged) {
    // A repeated report of the same state emits nothing.
    if (engaged_ == engaged) return;
    engaged_ = engaged;
    emit engagedChanged(engaged);
}

}  // namespace norvane
