#pragma once

#include "platform/command_runner.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace norvane {

// The kill switch's firewall rules: outbound, any protocol, each known by its name. Every change
// is one use of the system's rule tool, answered with the tool's exit code and outputs as they
// stand; a change that the tool refuses (deleting a rule that is not there, say) is not an error.
// Throws Error when the tool cannot be run at all, and before running anything when an address
// or a rule name is not one of the forms below.
class RuleTool {
public:
    virtual ~RuleTool() = default;
    // Adds the rule allowRuleName(address): traffic to `address` (IPv4 dotted decimal) passes
    // even while the block rule is in force.
    virtual QCoro::Task<CommandResult> addAllowRule(QString address) = 0;
    // Adds the rule kBlockRuleName, which blocks all outbound traffic but what an allow rule
    // lets through. Loopback traffic is never blocked.
    virtual QCoro::Task<CommandResult> addBlockRule() = 0;
    // Adds the allow rule of every address of `allowList`, in that order, then the block rule:
    // the whole of an engagement. Answers the block rule's result. A tool that can make them take
    // effect together in one change does so, so that traffic is held back sooner after a drop;
    // by default it is one change per rule.
    virtual QCoro::Task<CommandResult> addKillSwitchRules(QStringList allowList);
    // Deletes every rule named `name`.
    virtual QCoro::Task<CommandResult> deleteRule(QString name) = 0;
    // The names of the kill switch's rules now in force, or nothing when the tool cannot tell
    // cheaply (then every rule must be deleted by name to be sure).
    virtual QCoro::Task<std::optional<QStringList>> presentRules() { co_return std::nullopt; }
};

inline constexpr char kBlockRuleName[] = "NorvaneKillSwitch";
inline constexpr char kAllowRulePrefix[] = "NorvaneAllow_";

// "NorvaneAllow_" followed by the address.
QString allowRuleName(const QString& address);

// True for an IPv4 address in plain dotted decimal: four numbers 0-255, no leading zeros,
// nothing else.
bool isIpv4Address(const QString& text);

// Rule tools pass addresses and names into command lines; these throw Error for anything but
// an IPv4 address or one of the two rule-name forms.
void requireIpv4Address(const QString& address);
void requireRuleName(const QString& name);

}  // namespace norvane
