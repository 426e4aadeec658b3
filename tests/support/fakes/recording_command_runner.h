#pragma once

#include "core/errors.h"
#include "platform/command_runner.h"

#include <QList>

#include <functional>

namespace norvane {

// Records every command instead of running it and answers from a script.
class RecordingCommandRunner : public CommandRunner {
public:
    struct Run {
        QString program;
        QStringList arguments;
    };

    QCoro::Task<CommandResult> run(QString program, QStringList arguments) override {
        runs.append({program, arguments});
        if (onRun) onRun(runs.last());
        if (!startFailure.isEmpty() && runs.size() > failFromRun) throw Error(startFailure);
        if (!answers.isEmpty()) co_return answers.takeFirst();
        // A copy: GCC 12 moves a member named in co_return.
        co_return CommandResult(fallback);
    }

    // The arguments of every run, in order (the program left out).
    QList<QStringList> argumentLists() const {
        QList<QStringList> lists;
        for (const Run& run : runs) lists.append(run.arguments);
        return lists;
    }

    QList<Run> runs;
    // Answered in order, one per run; once they are used up every run answers `fallback`.
    QList<CommandResult> answers;
    CommandResult fallback;
    // When set, every run after the first `failFromRun` ones throws Error(startFailure), as a
    // program that cannot be started does. The failed runs are recorded too.
    QString startFailure;
    int failFromRun = 0;
    // Called with every run as it starts, to look at the world the command would see.
    std::function<void(const Run&)> onRun;
};

}  // namespace norvane
