#pragma once

#include "helper/authority.h"
#include "helper/connection_owner.h"
#include "helper/dbus/helper_bus.h"

#include <QDBusContext>
#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QElapsedTimer>
#include <QObject>

#include <functional>
#include <optional>

namespace norvane {

// The helper's object on the system bus (net.norvane.Helper1 at /net/norvane/Helper1; the
// interface is net.norvane.Helper1.xml, served through its generated adaptor). Every call is
// checked before anything runs: the caller against polkit (Authority), and the caller's user,
// as the bus daemon tells it, against the owner of the tunnel (ConnectionOwner). Replies go out
// when the work is done, so a slow call (a connect waits for the server) holds up nobody but
// the operations queued behind it. Errors go out as the interface's typed errors with fixed
// texts. Status changes go to the owner's bus name alone.
class HelperService : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    HelperService(QDBusConnection bus, ConnectionOwner& owner,
                  std::optional<uint> allowedUid = std::nullopt, QObject* parent = nullptr);

    // The interface's methods, called by the adaptor; each answers through a delayed reply.
    void Connect(const QString& config);
    QList<RuleOutcome> Disconnect();
    QString Status(bool& killSwitchEngaged, QString& interfaceName, qlonglong& lastHandshake);
    QList<RuleOutcome> ClearKillSwitch();

signals:
    // For the adaptor's introspection; the helper itself sends it to the owner alone.
    void StatusChanged(const QString& state, bool killSwitchEngaged, const QString& interfaceName,
                       qlonglong lastHandshake);

private:
    struct Call {
        QDBusMessage message;
        uint uid = 0;
        ConnectionOwner::Abandoned abandoned;
    };
    using Work = std::function<QCoro::Task<QVariantList>(Call)>;
    // Checks the caller of the call being delivered, then does `work` and answers with its
    // values or its typed error.
    void serve(Work work);
    QCoro::Task<> serveCall(QDBusMessage message, Work work);
    void sendStatus(const ConnectionOwner::Status& status);
    void logRefusal(const QString& line);

    QDBusConnection bus_;
    Authority authority_;
    ConnectionOwner& owner_;
    // Callers with a call under way, and the owner's name, watched for leaving the bus.
    QDBusServiceWatcher callers_;
    QMultiHash<QString, ConnectionOwner::Abandoned> inFlight_;
    QString ownerName_;  // the bus name status changes go to
    QElapsedTimer refusalWindow_;
    int refusalsLogged_ = 0;
};

}  // namespace norvane
