#pragma once

#include "platform/notifier.h"

#include <QDBusConnection>

namespace norvane {

// Notifications through the desktop's notification service (org.freedesktop.Notifications on
// the session bus). They name the client as "Norvane VPN" with its application icon, and ask
// to stay until the user dismisses them: they tell of traffic being blocked.
class DesktopNotifier : public Notifier {
public:
    explicit DesktopNotifier(QDBusConnection bus);

    // Throws Error("Notification error: ...") when no notification service takes it.
    QCoro::Task<> notify(QString summary, QString body) override;

private:
    QDBusConnection bus_;
    uint shown_ = 0;  // the service's id of the last notification, which the next one replaces
};

}  // namespace norvane
