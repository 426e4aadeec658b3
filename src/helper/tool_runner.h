#pragma once

#include "platform/command_runner.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>

namespace norvane {

// Runs the helper's tools (nft, wg) as root. `input` goes to the tool's standard input, which is
// closed after it (empty: nothing to read). Throws Error when the program cannot be started.
class ToolRunner {
public:
    virtual ~ToolRunner() = default;
    virtual QCoro::Task<CommandResult> run(QString program, QStringList arguments,
                                           QByteArray input = {}) = 0;
};

// Each tool runs in a process group of its own; when it has not ended by the deadline the whole
// group is killed and the run answers exit code -1 with a standard error saying so, so a hung
// tool never holds the helper's one queue of work.
class DeadlineToolRunner : public ToolRunner {
public:
    explicit DeadlineToolRunner(std::chrono::milliseconds deadline) : deadline_(deadline) {}
    QCoro::Task<CommandResult> run(QString program, QStringList arguments,
                                   QByteArray input = {}) override;

private:
    std::chrono::milliseconds deadline_;
};

}  // namespace norvane
