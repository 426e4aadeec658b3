#pragma once

#include "platform/linux/helper_client.h"
#include "platform/rule_tool.h"

namespace norvane {

// The kill switch's rules of a client that is not root: every change is made by the privileged
// helper on the system bus, which answers nft's exit code and outputs.
class HelperRuleTool : public RuleTool {
public:
    explicit HelperRuleTool(QDBusConnection bus) : helper_(std::move(bus)) {}

    QCoro::Task<CommandResult> addAllowRule(QString address) override;
    QCoro::Task<CommandResult> addBlockRule() override;
    // One call to the helper, one change there.
    QCoro::Task<CommandResult> addKillSwitchRules(QStringList allowList) override;
    QCoro::Task<CommandResult> deleteRule(QString name) override;
    QCoro::Task<std::optional<QStringList>> presentRules() override;

private:
    QCoro::Task<CommandResult> change(QString method, QVariantList arguments);

    HelperClient helper_;
};

}  // namespace norvane
