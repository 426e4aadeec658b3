#pragma once

#include "platform/command_runner.h"

#include <chrono>

namespace norvane {

// Runs the helper's tools as root: each in a process group of its own, with a fixed minimal
// environment (the C locale, the system directories as the search path, nothing of whoever
// started the helper), standard input closed, and a deadline. A tool still running at its
// deadline is ended with its whole process group (a shell script's children included) and
// answers exit code -1. Outputs are read as they are and never shown to a caller: whoever runs
// a tool maps its failure to a fixed text and logs the details.
class ToolRunner : public CommandRunner {
public:
    explicit ToolRunner(std::chrono::milliseconds deadline = std::chrono::seconds(30))
        : deadline_(deadline) {}
    QCoro::Task<CommandResult> run(QString program, QStringList arguments) override;

private:
    std::chrono::milliseconds deadline_;
};

}  // namespace norvane
