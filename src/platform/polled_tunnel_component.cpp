#include "platform/polled_tunnel_component.h"

#include "core/async.h"
#include "core/errors.h"

#include <QMetaMethod>
#include <QPointer>

namespace norvane {

PolledTunnelComponent::PolledTunnelComponent(QObject* parent) : TunnelComponent(parent) {
    QObject::connect(&timer_, &QTimer::timeout, this, [this] {
        if (!polling_) detach(poll());
    });
}

QCoro::Task<std::optional<QString>> PolledTunnelComponent::request(QString name,
                                                                   Arguments arguments) {
    if (name == QLatin1String("initialize")) {
        co_await initialize(arguments.value(QStringLiteral("win32ServiceName")));
        co_return std::nullopt;
    }
    if (!isInitialized()) {
        throw clientError(QStringLiteral("The tunnel component is not initialized"));
    }
    if (name == QLatin1String("start")) {
        co_await start(arguments.value(QStringLiteral("wgQuickConfig")));
        co_return std::nullopt;
    }
    if (name == QLatin1String("stop")) {
        co_await stop();
        co_return std::nullopt;
    }
    if (name == QLatin1String("stage")) co_return co_await currentStage();
    throw clientError(QStringLiteral("Unknown tunnel request: ") + name);
}

void PolledTunnelComponent::setMeantUp(bool meantUp) {
    meantUp_ = meantUp;
    updatePolling();
}

void PolledTunnelComponent::reportStage(const QString& stage) {
    if (stage == reported_) return;
    reported_ = stage;
    emit stageReported(stage);
}

QCoro::Task<> PolledTunnelComponent::poll() {
    polling_ = true;
    const QPointer<PolledTunnelComponent> alive(this);
    try {
        const QString stage = co_await currentStage();
        if (!alive) co_return;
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
        meantUp_ || isSignalConnected(QMetaMethod::fromSignal(&TunnelComponent::stageReported));
    if (wanted && !timer_.isActive()) {
        timer_.start(pollInterval);
        if (!polling_) detach(poll());
    } else if (!wanted) {
        timer_.stop();
    }
}

void PolledTunnelComponent::connectNotify(const QMetaMethod& signal) {
    if (signal == QMetaMethod::fromSignal(&TunnelComponent::stageReported)) {
        // Called while the connection is being made: look again once it is in place.
        QMetaObject::invokeMethod(
            this, [this] { updatePolling(); }, Qt::QueuedConnection);
    }
}

void PolledTunnelComponent::disconnectNotify(const QMetaMethod& signal) {
    if (signal == QMetaMethod::fromSignal(&TunnelComponent::stageReported)) {
        QMetaObject::invokeMethod(
            this, [this] { updatePolling(); }, Qt::QueuedConnection);
    }
}

}  // namespace norvane
