#pragma once

#include "platform/command_runner.h"

namespace norvane {

// Runs system tools that need root through the installed CommandRunner: directly when this
// process is root, otherwise through pkexec, which asks the user (or a polkit rule) for the
// privilege. Programs are given by absolute path.
class PrivilegedCommands {
public:
    // `launcher`: empty to run commands as they are, else the absolute path of pkexec.
    explicit PrivilegedCommands(QString launcher = {}) : launcher_(std::move(launcher)) {}
    // Direct for root; pkexec (when installed) for anybody else.
    static PrivilegedCommands forThisProcess();

    // Runs the command and answers its result. Throws Error with a text that contains
    // "permission" when the privilege is refused or cannot be asked for, and Error when the
    // program cannot be started.
    QCoro::Task<CommandResult> run(QString program, QStringList arguments) const;

    const QString& launcher() const { return launcher_; }

private:
    QString launcher_;
    bool unavailable_ = false;  // not root and no pkexec
};

// The absolute path of a system tool, looked up in the system directories only (never on the
// search path); empty when it is not installed.
QString systemTool(const QString& name);

}  // namespace norvane
