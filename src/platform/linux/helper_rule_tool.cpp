/*
 * Turns each rule-tool request into one named method call on the helper client and reads the
 * helper's answer back as a command result. Addresses and rule names are checked here, before
 * anything is sent.
 */
#include "platform/linux/helper_rule_tool.h"

#include "core/errors.h"

namespace norvane {

// Every change method answers three values, read in order as exit code, standard output and
// standard error. Any other count throws rather than guessing at the fields.
QCoro::Task<CommandResult> HelperRuleTool::change(QString method, QVariantList arguments) {
    const QVariantList reply = co_await helper_.call(method, arguments);
    if (reply.size() != 3) {
        throw clientError(QStringLiteral("The Norvane helper gave an unreadable answer"));
    }
    co_return CommandResult{reply.at(0).toInt(), reply.at(1).toString(), reply.at(2).toString()};
}

QCoro::Task<CommandResult> HelperRuleTool::addAllowRule(QString address) {
    requireIpv4Address(address);
    const QVariantList arguments{address};
    co_return co_await change(QString::fromLatin1("AddAllowRule"), arguments);
}

QCoro::Task<CommandResult> HelperRuleTool::addBlockRule() {
    co_return co_await change(QString::fromLatin1("AddBlockRule"), QVariantList());
}

QCoro::Task<CommandResult> HelperRuleTool::addKillSwitchRules(QStringList allowList) {
    // Every address is checked before the call, so one bad entry means nothing is sent, not even
    // the valid ones.
    for (const QString& address : allowList) requireIpv4Address(address);
    // The whole list travels as a single argument, so the helper receives one string list, not one
    // argument per address.
    const QVariantList arguments{allowList};
    co_return co_await change(QString::fromLatin1("AddKillSwitchRules"), arguments);
}

QCoro::Task<CommandResult> HelperRuleTool::deleteRule(QString name) {
    requireRuleName(name);
    const QVariantList arguments{name};
    co_return co_await change(QString::fromLatin1("DeleteRule"), arguments);
}

QCoro::Task<std::optional<QStringList>> HelperRuleTool::presentRules() {
    const QVariantList reply =
        co_await helper_.call(QString::fromLatin1("PresentRules"), QVariantList());
    // The rules come from the reply's first value; a reply with no values gives an empty list.
    co_return reply.value(0).toStringList();
}

}  // namespace norvane
