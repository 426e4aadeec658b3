#pragma once

#include "platform/linux/helper_client.h"
#include "platform/tunnel_component.h"

namespace norvane {

// The kill switch the privileged helper keeps: engaged as the helper last reported it, cleared
// through the helper (ClearKillSwitch).
class HelperKillSwitch : public HeldKillSwitch {
    Q_OBJECT
public:
    explicit HelperKillSwitch(HelperClient& helper, QObject* parent = nullptr)
        : HeldKillSwitch(parent), helper_(helper) {}

    bool engaged() const override { return engaged_; }
    QCoro::Task<QList<Deletion>> clear() override;
    // The helper's report.
    void setEngaged(bool engaged);

private:
    HelperClient& helper_;
    bool engaged_ = false;
};

}  // namespace norvane
