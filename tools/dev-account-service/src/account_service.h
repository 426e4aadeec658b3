#pragma once

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QHostAddress>
#include <QJsonObject>
#include <QString>
#include <QUrlQuery>

#include "account_store.h"
#include "fault_table.h"
#include "tunnel_registry.h"

class QSslCertificate;
class QSslKey;

namespace devservice {

// One request as the routes see it, copied out of the server's own request object so that a
// delayed answer can still be computed after the handler has returned.
struct ServiceRequest {
    QString method;  // upper case: "GET", "POST", ...
    QString path;
    QUrlQuery query;
    QByteArray body;
    QByteArray authorization;
    QByteArray host;  // the Host header, for addresses that point back at this service
    QHostAddress peer;
};

struct ServiceReply {
    int status = 200;
    QByteArray contentType;  // empty: no Content-Type header
    QByteArray body;
    bool closeWithoutAnswer = false;

    static ServiceReply json(const QJsonObject& object, int status = 200);
    static ServiceReply error(int status, const QString& message);
    static ServiceReply html(const QString& title, const QString& bodyHtml, int status = 200);
    static ServiceReply text(const QString& text, int status = 200);
};

// The account service over HTTP or HTTPS. Every answer closes its connection, which keeps
// delayed and cut-off answers simple and costs nothing at development scale.
class AccountService : public QAbstractHttpServer {
    Q_OBJECT

public:
    // Throws std::runtime_error when the data's products cannot all get tunnel addresses.
    explicit AccountService(ServiceData data, QObject* parent = nullptr);

    // Serves HTTPS from now on; call before listen().
    void useTls(const QSslCertificate& certificate, const QSslKey& privateKey);
    bool usesTls() const { return m_tls; }

    // The request path as it may appear in the log: secret path segments are elided.
    static QString loggablePath(const QString& path);

    // Admin routes answer only peers for which this is true.
    static bool isLoopback(const QHostAddress& address);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    void answer(QTcpSocket* socket, const ServiceRequest& request,
                const std::optional<Fault>& fault);
    ServiceReply route(const ServiceRequest& request);

    // Routes. `email` is the signed-in account of a bearer request.
    ServiceReply login(const ServiceRequest& request);
    ServiceReply changePassword(const ServiceRequest& request, const QString& email);
    ServiceReply subscribe(const ServiceRequest& request, const QString& email);
    ServiceReply renewRequest(const ServiceRequest& request, const QString& email);
    ServiceReply getConfig(const ServiceRequest& request);
    ServiceReply signup(const ServiceRequest& request);
    ServiceReply checkout(const ServiceRequest& request);
    ServiceReply admin(const ServiceRequest& request);

    QString origin(const ServiceRequest& request);

    AccountStore m_store;
    TunnelRegistry m_tunnels;
    FaultTable m_faults;
    bool m_tls = false;
};

}  // namespace devservice
