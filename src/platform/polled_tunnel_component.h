#pragma once

#include "platform/tunnel_component.h"

#include <QTimer>

#include <chrono>
#include <optional>

namespace norvane {

// A tunnel component that learns its stage by asking the system (currentStage) and turns every
// change into a stage event. It hands each request to the system-specific step below; every
// request but initialize needs a completed initialize. It
// asks on a short timer while a tunnel is meant to be up or while anybody listens to stageChanged,
// and not at all otherwise. A failed look is reported once through stageFailed.
class PolledTunnelComponent : public TunnelComponent {
    Q_OBJECT
public:
    explicit PolledTunnelComponent(QObject* parent = nullptr);

    QCoro::Task<> initialize(QString tunnelName) final;
    QCoro::Task<> start(QString config) final;
    QCoro::Task<> stop() final;
    QCoro::Task<std::optional<Stage>> stage() final;

    std::chrono::milliseconds pollInterval{250};

protected:
    // Prepares the tunnel called `tunnelName`. Throws Error when it cannot be used here.
    virtual QCoro::Task<> prepare(QString tunnelName) = 0;
    virtual bool isInitialized() const = 0;
    // Brings the tunnel up from the configuration text (replacing one that is up).
    virtual QCoro::Task<> bringUp(QString config) = 0;
    // Takes the tunnel down; nothing to do when none is up.
    virtual QCoro::Task<> takeDown() = 0;
    // The stage code the system shows now ("connected", ...). Throws Error when it cannot be
    // found out.
    virtual QCoro::Task<QString> currentStage() = 0;

    // Whether a tunnel is meant to be up (start done, stop not yet).
    void setMeantUp(bool meantUp);
    // Reports the stage of `code` unless it is the stage reported last.
    void reportStage(const QString& code);

    void connectNotify(const QMetaMethod& signal) override;
    void disconnectNotify(const QMetaMethod& signal) override;

private:
    void requireInitialized() const;
    QCoro::Task<> poll();
    void updatePolling();

    bool meantUp_ = false;
    bool polling_ = false;
    std::optional<Stage> reported_;
    QString reportedError_;
    QTimer timer_;
};

}  // namespace norvane
