#pragma once

#include "helper/dbus/helper_bus.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusServiceWatcher>
#include <QObject>

#include <QCoroTask>

#include <memory>

class HelperProxy;

namespace norvane {

namespace helper {
// Said when the bus cannot start a helper at all.
QString notInstalledText();
// Said when the helper was there in this run and is not now (stopped, or restarting).
QString goneText();
// Whether this process runs as root, really and effectively.
bool runsAsRoot();
}  // namespace helper

// The client's end of the privileged helper's interface (the proxy generated from
// net.norvane.Helper1.xml). Failures are typed by the helper's error names, never by their
// texts: NotAuthorized throws PermissionError, InvalidConfiguration InvalidTunnelConfigError,
// NoAnswer NoServerAnswerError, Busy TunnelBusyError, Failed Error (each with the helper's fixed
// text); a helper the bus cannot start throws Error with notInstalledText(), one that went away
// TunnelServiceGoneError with goneText().
//
// It watches the helper's name: helperLeft() when the helper leaves the bus, helperBack() when
// a helper takes the name again; statusChanged() carries the helper's reports.
class HelperClient : public QObject {
    Q_OBJECT
public:
    struct Status {
        QString state;
        bool killSwitchEngaged = false;
        QString interfaceName;
        qint64 lastHandshake = 0;
    };

    explicit HelperClient(QDBusConnection bus, QObject* parent = nullptr);
    ~HelperClient() override;

    QCoro::Task<> connectTunnel(QString config);
    QCoro::Task<QList<RuleOutcome>> disconnect();
    QCoro::Task<Status> status();
    QCoro::Task<QList<RuleOutcome>> clearKillSwitch();

    // Throws the typed error of a failed call (see above).
    [[noreturn]] void throwFor(const QDBusError& error) const;

signals:
    void statusChanged(const norvane::HelperClient::Status& status);
    void helperLeft();
    void helperBack();

private:
    QDBusConnection bus_;
    std::unique_ptr<HelperProxy> proxy_;
    QDBusServiceWatcher watcher_;
    bool seen_ = false;  // a helper has held the name in this run
};

}  // namespace norvane
