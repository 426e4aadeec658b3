#pragma once

#include "helper/windows/service_protocol.h"
#include "platform/windows/service_control.h"

#include <QByteArray>
#include <QList>
#include <QLocalSocket>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace norvane {

// What the service reports of its tunnel (helper/windows/service_protocol.h).
struct ServiceStatus {
    QString state;  // a tunnel stage code: "connected", "connecting", "disconnected", ...
    bool killSwitchEngaged = false;
    QString interfaceName;
    qint64 lastHandshake = 0;  // seconds since the Unix epoch; 0 for none
};

// One kill-switch rule the service deleted, with netsh's exit code.
struct ServiceRuleOutcome {
    QString rule;
    int exitCode = 0;
};

// The client's one way of calling norvane-service.exe: one connection to its named pipe (a
// QLocalSocket, which speaks named pipes on Windows and local sockets elsewhere), requests one
// after another, status changes as they are pushed. A stopped service is started on demand.
//
// Errors: the service's refusal of the caller throws PermissionError; a service that is not
// installed throws Error(notInstalledText()); the service's other errors throw Error with its
// text; a service that cannot be reached or breaks the protocol throws Error.
class ServiceClient : public QObject {
    Q_OBJECT
public:
    struct Timings {
        std::chrono::milliseconds connectWait{2000};  // for one attempt to reach the pipe
        std::chrono::milliseconds startWait{15000};   // for a started service's pipe
        std::chrono::milliseconds retryPause{200};
        std::chrono::milliseconds replyWait{60000};  // a connect waits for the server
    };

    // `serverName`: the pipe's name (service::kPipeName); `control` starts the service.
    ServiceClient(QString serverName, std::unique_ptr<win32::ServiceControl> control,
                  Timings timings, QObject* parent = nullptr);
    ServiceClient(QString serverName, std::unique_ptr<win32::ServiceControl> control,
                  QObject* parent = nullptr)
        : ServiceClient(std::move(serverName), std::move(control), Timings{}, parent) {}
    ~ServiceClient() override;

    QCoro::Task<> connectTunnel(QString configuration);
    QCoro::Task<QList<ServiceRuleOutcome>> disconnectTunnel();
    QCoro::Task<QList<ServiceRuleOutcome>> clearKillSwitch();
    QCoro::Task<ServiceStatus> status();

    static QString notInstalledText();

signals:
    void statusChanged(const norvane::ServiceStatus& status);
    // The connection to the service ended (the service stopped or restarted).
    void connectionLost();

private:
    QCoro::Task<service::ServiceMessage> call(service::Request request);
    QCoro::Task<> ensureConnected();
    QCoro::Task<bool> tryConnect();
    void onReadyRead();
    void onDisconnected();
    void failPending(const QString& text);
    void endReply();
    QList<ServiceRuleOutcome> outcomesOf(const service::ServiceMessage& reply);

    QString serverName_;
    std::unique_ptr<win32::ServiceControl> control_;
    Timings timings_;
    QPointer<QLocalSocket> socket_;
    QByteArray buffer_;
    bool busy_ = false;  // a request is out; the next one waits for turnEnded
    std::optional<service::ServiceMessage> reply_;
    QString failure_;  // why the request that is out ended without a reply
    quint64 requestNumber_ = 0;

signals:
    void turnEnded();
    void replyEnded();
};

}  // namespace norvane
