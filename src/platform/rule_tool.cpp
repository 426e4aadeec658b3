/*
 * Supplies the default engagement of the kill switch, one rule at a time, and the checks that hold
 * addresses and rule names to the only forms a rule tool may put into a command line.
 */
#include "platform/rule_tool.h"

#include "core/errors.h"

#include <QRegularExpression>

namespace norvane {

QCoro::Task<CommandResult> RuleTool::addKillSwitchRules(QStringList allowList) {
    // Each allow rule is awaited before the next, and all of them before the block rule; their
    // results are dropped, and only a thrown Error stops the rest.
    for (const QString& address : allowList) co_await addAllowRule(address);
    co_return co_await addBlockRule();
}

QString allowRuleName(const QString& address) {
    return QString::fromLatin1(kAllowRulePrefix) + address;
}

bool isIpv4Address(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(\A(?:(?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\.){3})"
                       R"((?:25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[1-9]?[0-9])\z)"));
    return pattern.match(text).hasMatch();
}

void requireIpv4Address(const QString& address) {
    if (!isIpv4Address(address)) {
        throw clientError(QStringLiteral("Not an IPv4 address: ") + address);
    }
}

void requireRuleName(const QString& name) {
    if (name == QLatin1String(kBlockRuleName)) return;
    const QString prefix = QString::fromLatin1(kAllowRulePrefix);
    if (name.startsWith(prefix) && isIpv4Address(name.mid(prefix.size()))) return;
    throw clientError(QStringLiteral("Not a kill-switch rule name: ") + name);
}

}  // namespace norvane
