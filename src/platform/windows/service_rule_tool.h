#pragma once

#include "platform/rule_tool.h"
#include "platform/windows/service_client.h"

#include <QHash>

#include <memory>

namespace norvane {

// The kill switch's rules on Windows, kept by norvane-service.exe: the service adds the four
// rules itself the moment the tunnel service drops (with or without a window), so engaging here
// only confirms that it has; deleting runs the service's clearing, which deletes all four rules
// at once and answers netsh's exit code for each, handed out here rule by rule.
class ServiceRuleTool : public RuleTool {
public:
    explicit ServiceRuleTool(std::unique_ptr<ServiceClient> service)
        : service_(std::move(service)) {}

    // Single rules are the service's to add: these throw Error.
    QCoro::Task<CommandResult> addAllowRule(QString address) override;
    QCoro::Task<CommandResult> addBlockRule() override;
    // Answers success once the service reports the kill switch engaged; throws Error otherwise.
    QCoro::Task<CommandResult> addKillSwitchRules(QStringList allowList) override;
    QCoro::Task<CommandResult> deleteRule(QString name) override;

private:
    std::unique_ptr<ServiceClient> service_;
    QHash<QString, int> cleared_;  // outcomes of the last clearing not handed out yet
};

}  // namespace norvane
