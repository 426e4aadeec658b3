#pragma once

#include <QString>
#include <QStringList>

#include <QCoroTask>

namespace norvane {

struct CommandResult {
    int exitCode = 0;
    QString standardOutput;
    QString standardError;
};

// Runs one command to its end: environment and working directory inherited, standard input
// closed, no time limit. Throws Error when the program cannot be started at all.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;
    virtual QCoro::Task<CommandResult> run(QString program, QStringList arguments) = 0;
};

}  // namespace norvane
