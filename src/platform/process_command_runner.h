#pragma once

#include "platform/command_runner.h"

namespace norvane {

// Runs commands as child processes. Outputs are decoded with the system's default text encoding.
class ProcessCommandRunner : public CommandRunner {
public:
    QCoro::Task<CommandResult> run(QString program, QStringList arguments) override;
};

}  // namespace norvane
