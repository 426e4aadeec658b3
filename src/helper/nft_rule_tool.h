#pragma once

#include "platform/command_runner.h"
#include "platform/rule_tool.h"

namespace norvane {

// The kill switch in nftables, run as root (inside the helper, or by a client that is root
// itself): a table of the client's own ("inet norvane_killswitch") with an output chain and a
// forward chain, so that traffic routed through this computer (containers, virtual machines)
// is held back as well. Every rule goes into both chains, carrying its rule name as its
// comment. Allow rules are inserted at the top of the chains so that they always come before
// the block rule; loopback stays open. Deleting a rule looks its handles up by comment; the
// table goes with the last rule. Every change is one run of nft (a deletion first lists the
// table), so failures and outputs read as the Windows tool's do; an engagement's rules are one
// run and one transaction, in force together.
class NftRuleTool : public RuleTool {
public:
    NftRuleTool(CommandRunner& runner, QString nftProgram)
        : runner_(runner), nft_(std::move(nftProgram)) {}

    QCoro::Task<CommandResult> addAllowRule(QString address) override;
    QCoro::Task<CommandResult> addBlockRule() override;
    QCoro::Task<CommandResult> addKillSwitchRules(QStringList allowList) override;
    QCoro::Task<CommandResult> deleteRule(QString name) override;
    // One listing of the table.
    QCoro::Task<std::optional<QStringList>> presentRules() override;

    static constexpr char kTable[] = "norvane_killswitch";
    static constexpr char kOutputChain[] = "output";
    static constexpr char kForwardChain[] = "forward";

private:
    struct Rule {
        QString chain;
        qint64 handle = 0;
        QString comment;
    };
    // The table's rules; nothing when there is no table (or nft says so otherwise), with
    // `listed` holding nft's answer.
    QCoro::Task<std::optional<QList<Rule>>> listRules(CommandResult& listed);
    // nft's arguments that put `rule` into both chains, after `arguments` (each addition starts
    // with ensureChains()).
    static void addToBothChains(QStringList& arguments, const QString& verb,
                                const QStringList& rule);

    CommandRunner& runner_;
    QString nft_;
};

}  // namespace norvane
