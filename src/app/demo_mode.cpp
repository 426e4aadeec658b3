#include "app/demo_mode.h"

#include "core/errors.h"
#include "platform/platform.h"
#include "platform/rule_tool.h"

namespace norvane {
namespace {

class RefusingTunnel : public TunnelComponent {
public:
    QCoro::Task<std::optional<QString>> request(QString name, Arguments) override {
        if (name == QLatin1String("start")) throw Error(QString::fromLatin1(kDemoConnectRefusal));
        if (name == QLatin1String("stage")) co_return QStringLiteral("disconnected");
        co_return std::nullopt;
    }
};

// Without a tunnel the kill switch has nothing to guard and no rule of ours can be in force.
class InertRuleTool : public RuleTool {
public:
    QCoro::Task<CommandResult> addAllowRule(QString) override { co_return CommandResult{}; }
    QCoro::Task<CommandResult> addBlockRule() override { co_return CommandResult{}; }
    QCoro::Task<CommandResult> deleteRule(QString) override { co_return CommandResult{}; }
};

}  // namespace

void installDemoMode() {
    Seam<TunnelComponent>::install(std::make_unique<RefusingTunnel>());
    Seam<RuleTool>::install(std::make_unique<InertRuleTool>());
}

}  // namespace norvane
