/*
 * Watches one tunnel at a time, recorded by tunnelUp or adopt, and guards it through a RuleTool.
 * When linksChanged finds the interface's current index differing from the recorded one, it emits
 * dropped and adds every kill switch rule in one call. release forgets the tunnel, then deletes
 * the block rule and each allow rule, one outcome per name. engaged_ changes only in setEngaged,
 * which signals only real changes.
 */
#include "helper/rule_tool_keeper.h"

#include "core/async.h"
#include "core/log.h"

#include <QNetworkInterface>

namespace norvane {

RuleToolKeeper::RuleToolKeeper(RuleTool& rules, QStringList allowList, QObject* parent)
    : KillSwitchKeeper(parent),
      interfaceIndex(
          [](const QString& name) { return QNetworkInterface::interfaceIndexFromName(name); }),
      rules_(rules),
      allowList_(std::move(allowList)) {}

// Only records the tunnel; no rule is added until its interface goes.
QCoro::Task<> RuleToolKeeper::tunnelUp(GuardedTunnel tunnel) {
    watched_ = tunnel;
    co_return;
}

// Engaged only when the tool lists the block rule, and a failed listing counts as not engaged. The
// check right after catches an interface that vanished while no helper ran.
QCoro::Task<> RuleToolKeeper::adopt(GuardedTunnel tunnel) {
    watched_ = tunnel;
    const std::optional<QStringList> present = co_await rules_.presentRules();
    setEngaged(present && present->contains(QString::fromLatin1(kBlockRuleName)));
    linksChanged();
}

void RuleToolKeeper::linksChanged() {
    if (!watched_ || engaged_) return;
    // A missing interface gives 0, and one recreated under the same name gets another index; both
    // count as gone.
    if (interfaceIndex(watched_->interfaceName) == watched_->interfaceIndex) return;
    emit dropped();
    detach(engage());
}

QCoro::Task<> RuleToolKeeper::engage() {
    const CommandResult result = co_await rules_.addKillSwitchRules(allowList_);
    if (result.exitCode != 0) {
        logLine(QStringLiteral("Kill switch rules not added (exit %1): %2")
                    .arg(QString::number(result.exitCode), result.standardError.trimmed()));
    }
    // Marked engaged even when the tool failed, but only if no release() cleared the tunnel
    // meanwhile.
    if (watched_) setEngaged(true);
}

// Two allowed addresses give three outcomes. Deleting the block rule clears engaged whatever its
// exit code.
QCoro::Task<QList<RuleOutcome>> RuleToolKeeper::release() {
    watched_.reset();
    QStringList names{QString::fromLatin1(kBlockRuleName)};
    for (const QString& address : allowList_) names.append(allowRuleName(address));
    QList<RuleOutcome> outcomes;
    for (const QString& name : names) {
        const CommandResult result = co_await rules_.deleteRule(name);
        outcomes.append({name, result.exitCode});
        if (name == QLatin1String(kBlockRuleName)) setEngaged(false);
    }
    co_return outcomes;
}

void RuleToolKeeper::setEngaged(bool engaged) {
    if (engaged_ == engaged) return;
    engaged_ = engaged;
    emit engagedChanged(engaged);
}

}  // namespace norvane
