#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <functional>

namespace norvane::test {

// What the server answers on one route.
struct Route {
    int status = 200;
    // Sent as given, in order; nothing is added but Content-Length and Connection: close.
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    std::chrono::milliseconds delay{0};  // before anything is written
    bool closeEarly = false;             // write half a status line and drop the connection
    bool announceLength = true;          // send Content-Length (else the close ends the body)
    bool held = false;                   // answered only at releaseHeld()
    qint64 stallAfter = -1;  // when not negative: write only this many bytes of the body, then
                             // hold the connection open without a word more

    static Route json(const QByteArray& body, int status = 200);
};

struct RecordedRequest {
    QByteArray method;
    QByteArray target;                      // path and query, as sent
    QHash<QByteArray, QByteArray> headers;  // names in lower case
    QByteArray body;
};

// A scriptable HTTP/1.1 server on 127.0.0.1 (plain or TLS) for tests: a real socket, one
// request per connection. Routes are looked up by method and request target; unknown targets
// get 404 with an empty body. Every request is recorded.
class TestHttpServer : public QObject {
    Q_OBJECT
public:
    explicit TestHttpServer(QObject* parent = nullptr);
    ~TestHttpServer() override;

    bool listen();
    bool listenTls(const QString& certificatePath, const QString& keyPath);
    QString baseUrl() const;

    void setRoute(const QByteArray& method, const QByteArray& target, Route route);
    // Writes the answers of held routes that are waiting, so a test decides when they arrive.
    void releaseHeld();
    // Decides every answer itself; routes are not consulted while it is set.
    std::function<Route(const RecordedRequest&)> handler;

    QList<RecordedRequest> requests;
    // How many answers were written completely (a delayed one counts once it has gone out).
    int answered = 0;
    // How many connections the client closed before their answer was written.
    int dropped = 0;

signals:
    void requestReceived();

private:
    class Server;
    void serve(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const RecordedRequest& request);

    Server* server_;
    bool tls_ = false;
    QSslCertificate certificate_;
    QSslKey key_;
    QHash<QByteArray, Route> routes_;
    QList<std::function<void()>> heldAnswers_;
};

}  // namespace norvane::test
