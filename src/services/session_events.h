#pragma once

#include <QObject>

namespace norvane {

// Tells whoever holds a signed-in session that the account service no longer accepts its token
// (a 401 on a bearer request). The request itself goes on as before; what ends the session is
// the listener's business. One per client, made by the composition root.
class SessionEvents : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void rejected();
};

}  // namespace norvane
