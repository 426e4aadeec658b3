#pragma once

#include "helper/kill_switch_keeper.h"
#include "platform/rule_tool.h"

#include <QStringList>

namespace norvane {

// A keeper without a guard: it adds the kill switch's rules through the rule tool once the
// tunnel's interface is gone (told through linksChanged()), and deletes them at release().
class RuleToolKeeper : public KillSwitchKeeper {
    Q_OBJECT
public:
    RuleToolKeeper(RuleTool& rules, QStringList allowList, QObject* parent = nullptr);

    QCoro::Task<> tunnelUp(GuardedTunnel tunnel) override;
    QCoro::Task<QList<RuleOutcome>> release() override;
    QCoro::Task<> adopt(GuardedTunnel tunnel) override;
    bool engaged() const override { return engaged_; }

    // The index of the network interface of this name, 0 when there is none (tests replace it).
    std::function<int(const QString&)> interfaceIndex;

public slots:
    void linksChanged();

private:
    QCoro::Task<> engage();
    void setEngaged(bool engaged);

    RuleTool& rules_;
    QStringList allowList_;
    std::optional<GuardedTunnel> watched_;
    bool engaged_ = false;
};

}  // namespace norvane
