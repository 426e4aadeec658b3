#include "app/demo_mode.h"

#include "core/errors.h"
#include "platform/platform.h"
#include "platform/rule_tool.h"

namespace norvane {
namespace {

class RefusingTunnel : public TunnelComponent {
public:
    QCoro::Task<> initialize(QString) override { co_return; }
    QCoro::Task<> start(QString) override {
        throw Error(QString::fromLatin1(kDemoConnectRefusal));
        co_return;  // a coroutine, so that the error reaches the caller at its co_await
    }
    QCoro::Task<> stop() override { co_return; }
    QCoro::Task<std::optional<Stage>> stage() override {
        co_return std::optional<Stage>(Stage::Disconnected);
    }
};

// Without a tunnel the kill switch has nothing to guard and no rule of ours can be in force.
class InertRuleTool : public RuleTool {
public:
    QCoro::Task<CommandResult> addAllowRule(QString) override { co_return CommandResult{}; }
    QCoro::Task<CommandResult> addBlockRule() override { co_return CommandResult{}; }
    QCoro::Task<CommandResult> deleteRule(QString) override { co_return CommandResult{}; }
    QCoro::Task<std::optional<QStringList>> presentRules() override {
        co_return std::optional<QStringList>(QStringList());
    }
};

}  // namespace

void useDemoMode(Platform& platform) {
    platform.tunnel = std::make_unique<RefusingTunnel>();
    platform.ruleTool = std::make_unique<InertRuleTool>();
}

}  // namespace norvane
