/*
 * Serves the TunnelComponent requests by checking initialization and handing each one to the
 * subclass step (prepare, bringUp, takeDown, currentStage). It also turns repeated currentStage
 * looks into stageChanged and stageFailed events. The timer runs only while updatePolling finds a
 * tunnel meant up or a stageChanged listener. That check is made again on setMeantUp and on every
 * connect or disconnect of that signal. polling_ keeps at most one look in flight, and reported_
 * and reportedError_ keep repeats from being emitted.
 */
#include "platform/polled_tunnel_component.h"

#include "core/async.h"
#include "core/errors.h"

#include <QMetaMethod>
#include <QPointer>

namespace norvane {

PolledTunnelComponent::PolledTunnelComponent(QObject* parent) : TunnelComponent(parent) {
    // A tick that comes while a look is still running is skipped, so slow looks never pile up.
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        if (!polling_) detach(poll());
    });
}

// No initialization check here: this is the call that makes the component initialized.
QCoro::Task<> PolledTunnelComponent::initialize(QString tunnelName) {
    co_await prepare(tunnelName);
}

QCoro::Task<> PolledTunnelComponent::start(QString config) {
    requireInitialized();
    co_await bringUp(config);
}

QCoro::Task<> PolledTunnelComponent::stop() {
    requireInitialized();
    co_await takeDown();
}

QCoro::Task<std::optional<TunnelComponent::Stage>> PolledTunnelComponent::stage() {
    requireInitialized();
    const QString code = co_await currentStage();
    co_return std::optional<Stage>(stageFromCode(code));
}

void PolledTunnelComponent::requireInitialized() const {
    if (!isInitialized()) {
        throw clientError(QStringLiteral("The tunnel component is not initialized"));
    }
}

void PolledTunnelComponent::setMeantUp(bool meantUp) {
    meantUp_ = meantUp;
    updatePolling();
}

// The first report always emits, since reported_ starts empty.
void PolledTunnelComponent::reportStage(const QString& code) {
    const Stage stage = stageFromCode(code);
    if (reported_ == stage) return;
    reported_ = stage;
    emit stageChanged(stage);
}

QCoro::Task<> PolledTunnelComponent::poll() {
    polling_ = true;
    // The component may be destroyed while the look is awaited; then no member is touched
    // afterwards.
    const QPointer<PolledTunnelComponent> alive(this);
    try {
        const QString stage = co_await currentStage();
        if (!alive) co_return;
        // A successful look forgets the last error, so the same failure after a recovery is
        // reported again.
        reportedError_.clear();
        reportStage(stage);
    } catch (const std::exception& error) {
        if (!alive) co_return;
        const QString text = errorText(error);
        if (text != reportedError_) {
            reportedError_ = text;
            emit stageFailed(text);
        }
    }
    polling_ = false;
}

void PolledTunnelComponent::updatePolling() {
    const bool wanted =
        meantUp_ || isSignalConnected(QMetaMethod::fromSignal(&TunnelComponent::stageChanged));
    if (wanted && !timer_.isActive()) {
        // Looks at once rather than after the first interval (250 ms by default).
        timer_.start(pollInterval);
        if (!polling_) detach(poll());
    } else if (!wanted) {
        timer_.stop();
    }
}

void PolledTunnelComponent::connectNotify(const QMetaMethod& signal) {
    if (signal == QMetaMethod::fromSignal(&TunnelComponent::stageChanged)) {
        // Called while the connection is being made: look again once it is in place.
        QMetaObject::invokeMethod(
            this, [this] { updatePolling(); }, Qt::QueuedConnection);
    }
}

void PolledTunnelComponent::disconnectNotify(const QMetaMethod& signal) {
    if (signal == QMetaMethod::fromSignal(&TunnelComponent::stageChanged)) {
        // Deferred in the same way, so the check runs once the disconnection has taken effect.
        QMetaObject::invokeMethod(
            this, [this] { updatePolling(); }, Qt::QueuedConnection);
    }
}

}  // namespace norvane
