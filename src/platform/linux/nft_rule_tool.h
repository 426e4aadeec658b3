#pragma once

#include "platform/linux/privileged_commands.h"
#include "platform/rule_tool.h"

namespace norvane {

// The kill switch in nftables: an output chain in a table of the client's own
// ("inet norvane_killswitch"), each rule carrying its rule name as its comment. Allow rules are
// inserted at the top of the chain so that they always come before the block rule; loopback
// stays open. Deleting a rule looks its handles up by comment; the table goes with the last
// rule. Every change is one run of nft (a deletion first lists the chain), so failures and
// outputs read as the Windows tool's do.
class NftRuleTool : public RuleTool {
public:
    NftRuleTool(QString nftProgram, PrivilegedCommands commands)
        : nft_(std::move(nftProgram)), commands_(std::move(commands)) {}

    QCoro::Task<CommandResult> addAllowRule(QString address) override;
    QCoro::Task<CommandResult> addBlockRule() override;
    QCoro::Task<CommandResult> deleteRule(QString name) override;

    static constexpr char kTable[] = "norvane_killswitch";
    static constexpr char kChain[] = "output";

private:
    QString nft_;
    PrivilegedCommands commands_;
};

}  // namespace norvane
