#pragma once

#include "platform/linux/helper_client.h"
#include "platform/tunnel_component.h"

namespace norvane {

// The tunnel component of a client that is not root: every request goes to the privileged
// helper on the system bus, and the helper's stage changes arrive as they happen (nothing is
// polled). Each request repeats the initialize, so a helper that was restarted since still
// knows the tunnel.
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

    HelperClient helper_;
    QString tunnelName_;
};

}  // namespace norvane
