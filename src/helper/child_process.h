#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>

namespace norvane {

struct ChildResult {
    int exitCode = -1;  // -1 when it could not start, crashed or passed its deadline
    QByteArray standardOutput;
    QByteArray standardError;
};

// Runs one program as the helper runs its tools: by its full path, in a session (and process
// group) of its own, with a minimal environment (the C locale and the system directories as the
// search path), `input` on its standard input. A program still running at the deadline is ended
// with its whole process group. A daemon it leaves behind keeps running in that session.
QCoro::Task<ChildResult> runChild(QString program, QStringList arguments, QByteArray input,
                                  std::chrono::milliseconds deadline);

}  // namespace norvane
