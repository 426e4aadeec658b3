#include "core/async.h"

#include "core/errors.h"
#include "core/log.h"

namespace norvane {
namespace {
QCoro::Task<> runReported(QCoro::Task<> task) {
    try {
        co_await std::move(task);
    } catch (const OwnerGone&) {
        // The work's owner went away; nothing is left to do it for.
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Unhandled error: ") + errorText(error));
    }
}
}  // namespace

void detach(QCoro::Task<> task) { runReported(std::move(task)); }

void SignalWait::Relay::fire() {
    if (fired) return;
    fired = true;
    if (!waiting) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            const std::coroutine_handle<> resumed = std::exchange(waiting, {});
            resumed.resume();
        },
        Qt::QueuedConnection);
}

SignalWait::~SignalWait() {
    // Later: the relay may be the context of the posted resumption that is running right now.
    relay_->deleteLater();
}

}  // namespace norvane
