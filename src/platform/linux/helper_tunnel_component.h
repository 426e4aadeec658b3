#pragma once

#include "platform/linux/helper_client.h"
#include "platform/linux/helper_kill_switch.h"
#include "platform/tunnel_component.h"

namespace norvane {

// The tunnel component of the client on Linux: the privileged helper on the system bus owns the
// tunnel (it names the interface; initialize has nothing to send) and its kill switch. start is
// Connect, stop is Disconnect, stage is Status, and the helper's status changes arrive as they
// happen (nothing is polled), with the kill switch's engaged state (heldKillSwitch()).
//
// A helper that leaves the bus while a tunnel is meant to be up (from a successful start until
// the next stop) can no longer tell of a drop: that is reported at once as the stage Unknown.
// When a helper takes the name again the component asks it for its status and follows it again.
class HelperTunnelComponent : public TunnelComponent {
    Q_OBJECT
public:
    explicit HelperTunnelComponent(QDBusConnection bus, QObject* parent = nullptr);

    QCoro::Task<> initialize(QString tunnelName) override;
    QCoro::Task<> start(QString config) override;
    QCoro::Task<> stop() override;
    QCoro::Task<std::optional<Stage>> stage() override;
    HeldKillSwitch* heldKillSwitch() override { return &killSwitch_; }

private:
    void follow(const HelperClient::Status& status);
    QCoro::Task<> askAgain();

    HelperClient helper_;
    HelperKillSwitch killSwitch_;
    bool meantUp_ = false;
};

}  // namespace norvane
