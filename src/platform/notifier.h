#pragma once

#include <QString>

#include <QCoroTask>

namespace norvane {

// Desktop notifications: a short message the desktop shows outside the client's window, for
// things the user must hear of while the window is hidden. Every operation may throw an Error.
class Notifier {
public:
    virtual ~Notifier() = default;
    // Shows `body` under the headline `summary`. A notification of this client that is still
    // shown is replaced, so that one event told in two steps leaves one notification. Returns
    // once the desktop has taken the notification; never waits for the user.
    virtual QCoro::Task<> notify(QString summary, QString body) = 0;
};

}  // namespace norvane
