#pragma once

#include "platform/linux/helper_client.h"
#include "platform/tunnel_component.h"

#include <QDBusServiceWatcher>

namespace norvane {

// The tunnel component of a client that is not root: every request goes to the privileged
// helper on the system bus, and the helper's stage changes arrive as they happen (nothing is
// polled). Each request repeats the initialize, so a helper that was restarted since still
// knows the tunnel. A helper that leaves the bus while a tunnel is meant to be up (from a
// successful start until the next stop) can no longer tell of a drop: that is reported at once
// as the stage Unknown, so whoever watches the tunnel asks again.
class HelperTunnelComponent : public TunnelComponent {
    Q_OBJECT
public:
    explicit HelperTunnelComponent(QDBusConnection bus, QObject* parent = nullptr);

    QCoro::Task<> initialize(QString tunnelName) override;
    QCoro::Task<> start(QString config) override;
    QCoro::Task<> stop() override;
    QCoro::Task<std::optional<Stage>> stage() override;

private slots:
    void onStageChanged(const QString& code);

private:
    QCoro::Task<> reinitialize();
    void onOwnerChanged(const QString& oldOwner);

    HelperClient helper_;
    QDBusServiceWatcher helperWatcher_;
    QString tunnelName_;
    bool meantUp_ = false;
};

}  // namespace norvane
