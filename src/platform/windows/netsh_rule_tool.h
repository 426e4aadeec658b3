#pragma once

#include "platform/command_runner.h"
#include "platform/rule_tool.h"

namespace norvane {

// Windows Firewall rules through `netsh advfirewall firewall`, run as
// "{system}\cmd.exe /c {system}\netsh.exe ..." through the installed CommandRunner, where
// {system} is the Windows system directory. `commandShell` is the full path of cmd.exe there
// (commandShellIn), and netsh.exe is taken from the same directory: cmd.exe would look for a bare
// "netsh" in the working directory first, and run a netsh.bat or netsh.exe planted there with
// our rights. The runner puts each argument on the command line by the usual Windows rules (in
// double quotes when it holds a space or a tab), so a directory with a space names one program.
class NetshRuleTool : public RuleTool {
public:
    NetshRuleTool(CommandRunner& runner, QString commandShell);

    QCoro::Task<CommandResult> addAllowRule(QString address) override;
    QCoro::Task<CommandResult> addBlockRule() override;
    QCoro::Task<CommandResult> deleteRule(QString name) override;

    // cmd.exe in `systemDirectory`, the Windows system directory as the system reports it
    // (win32::TunnelServiceHost::systemDirectory), never %ComSpec% or the search path.
    static QString commandShellIn(const QString& systemDirectory);

private:
    QCoro::Task<CommandResult> netsh(QStringList arguments);

    CommandRunner& runner_;
    QString commandShell_;  // {system}\cmd.exe
    QString netsh_;         // {system}\netsh.exe
};

}  // namespace norvane
