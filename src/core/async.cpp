#include "core/async.h"

#include "core/errors.h"
#include "core/log.h"

namespace norvane {
namespace {
QCoro::Task<> runReported(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Unhandled error: ") + errorText(error));
    }
}
}  // namespace

void detach(QCoro::Task<> task) { runReported(std::move(task)); }

}  // namespace norvane
