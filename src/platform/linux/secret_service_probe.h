#pragma once

#include <QDBusConnection>
#include <QString>

#include <QCoroTask>

namespace norvane {

// Why the desktop's Secret Service (org.freedesktop.secrets on the session bus) cannot keep a
// secret now, as a text the user can act on: none is running or can be started, it has no
// default collection, or that collection is locked. Empty when the probe finds nothing wrong
// (the failure lies elsewhere). Never throws.
QCoro::Task<QString> explainSecretServiceFailure(QDBusConnection bus);

}  // namespace norvane
