#pragma once

#include "platform/notifier.h"

#include <QDBusConnection>
#include <QObject>

namespace norvane {

// Notifications through the desktop's notification service (org.freedesktop.Notifications on
// the session bus). They name the client as "Norvane VPN" with its application icon, and ask
// to stay until the user dismisses them: they tell of traffic being blocked. Notifications go
// one after another, so that each knows the one it replaces.
class DesktopNotifier : public QObject, public Notifier {
    Q_OBJECT
public:
    explicit DesktopNotifier(QDBusConnection bus);

    // Throws Error("Notification error: ...") when no notification service takes it.
    QCoro::Task<> notify(QString summary, QString body) override;

signals:
    void turnEnded();

private:
    QCoro::Task<> show(QString summary, QString body);

    QDBusConnection bus_;
    uint shown_ = 0;  // the service's id of the last notification, which the next one replaces
    bool busy_ = false;
};

}  // namespace norvane
