/*
 * Maps the rule-tool calls onto norvane-service.exe, which adds the kill switch's rules itself.
 * Single adds are refused, engaging only reads the service's status, and deletes are served from
 * the outcomes of the service's last clearing.
 */
#include "platform/windows/service_rule_tool.h"

#include "core/errors.h"

namespace norvane {
namespace {

Error madeByTheService() {
    return clientError(QStringLiteral("The kill switch's rules are made by the Norvane service"));
}

}  // namespace

QCoro::Task<CommandResult> ServiceRuleTool::addAllowRule(QString address) {
    requireIpv4Address(address);
    // The co_return below makes this a coroutine, so the error is delivered through the returned
    // task.
    throw madeByTheService();
    co_return CommandResult{};
}

QCoro::Task<CommandResult> ServiceRuleTool::addBlockRule() {
    throw madeByTheService();
    co_return CommandResult{};
}

QCoro::Task<CommandResult> ServiceRuleTool::addKillSwitchRules(QStringList allowList) {
    // Every address is checked even though none of them is sent to the service.
    for (const QString& address : allowList) requireIpv4Address(address);
    const ServiceStatus status = co_await service_->status();
    if (!status.killSwitchEngaged) {
        throw clientError(QStringLiteral("The Norvane service has not engaged the kill switch"));
    }
    co_return CommandResult{};
}

QCoro::Task<CommandResult> ServiceRuleTool::deleteRule(QString name) {
    requireRuleName(name);
    // The block rule comes first in every clearing: it starts a new one at the service.
    if (name == QLatin1String(kBlockRuleName) || !cleared_.contains(name)) {
        cleared_.clear();
        const QList<ServiceRuleOutcome> outcomes = co_await service_->clearKillSwitch();
        for (const ServiceRuleOutcome& outcome : outcomes) {
            cleared_.insert(outcome.rule, outcome.exitCode);
        }
    }
    if (!cleared_.contains(name)) {
        throw clientError(QStringLiteral("The Norvane service does not keep the rule ") + name);
    }
    co_return CommandResult{cleared_.take(name), QString(), QString()};
}

}  // namespace norvane
