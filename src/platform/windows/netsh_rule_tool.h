#pragma once

#include "platform/rule_tool.h"

namespace norvane {

// Windows Firewall rules through `netsh advfirewall firewall`, run as
// "{commandShell} /c netsh ..." through the installed CommandRunner. `commandShell` is the full
// path of cmd.exe in the Windows system directory: the shell is never looked up on the search
// path.
class NetshRuleTool : public RuleTool {
public:
    explicit NetshRuleTool(QString commandShell) : commandShell_(std::move(commandShell)) {}

    QCoro::Task<CommandResult> addAllowRule(QString address) override;
    QCoro::Task<CommandResult> addBlockRule() override;
    QCoro::Task<CommandResult> deleteRule(QString name) override;

    // cmd.exe in the system directory named by `systemRoot` (the value of %SystemRoot%).
    static QString commandShellIn(const QString& systemRoot);

private:
    QCoro::Task<CommandResult> netsh(QStringList arguments);

    QString commandShell_;
};

}  // namespace norvane
