#pragma once

#include <QCoroTask>

namespace norvane {

// Runs a task without waiting for it. A failure nobody awaits is reported as one
// "Unhandled error: {error}" line instead of vanishing.
void detach(QCoro::Task<> task);

}  // namespace norvane
