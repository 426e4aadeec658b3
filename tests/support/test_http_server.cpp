#include "support/test_http_server.h"

#include <QFile>
#include <QPointer>
#include <QSslSocket>
#include <QTimer>

namespace norvane::test {

Route Route::json(const QByteArray& body, int status) {
    Route route;
    route.status = status;
    route.headers = {{"Content-Type", "application/json"}};
    route.body = body;
    return route;
}

class TestHttpServer::Server : public QTcpServer {
public:
    explicit Server(TestHttpServer* owner) : QTcpServer(owner), owner_(owner) {}

protected:
    // Sockets are parented to the server, and serve() also deletes each one once it disconnects.
    void incomingConnection(qintptr descriptor) override {
        QTcpSocket* socket = nullptr;
        if (owner_->tls_) {
            auto* secure = new QSslSocket(this);
            secure->setSocketDescriptor(descriptor);
            secure->setLocalCertificate(owner_->certificate_);
            secure->setPrivateKey(owner_->key_);
            secure->startServerEncryption();
            socket = secure;
        } else {
            socket = new QTcpSocket(this);
            socket->setSocketDescriptor(descriptor);
        }
        owner_->serve(socket);
    }

private:
    TestHttpServer* owner_;
};

TestHttpServer::TestHttpServer(QObject* parent) : QObject(parent), server_(new Server(this)) {}

TestHttpServer::~TestHttpServer() = default;

// Port 0 lets the system choose a free port; baseUrl() reads it back.
bool TestHttpServer::listen() { return server_->listen(QHostAddress::LocalHost, 0); }

bool TestHttpServer::listenTls(const QString& certificatePath, const QString& keyPath) {
    QFile certificateFile(certificatePath);
    QFile keyFile(keyPath);
    if (!certificateFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly)) {
        return false;
    }
    certificate_ = QSslCertificate(certificateFile.readAll());
    // The key is read as an elliptic-curve key, the kind makeSelfSignedCertificate makes.
    key_ = QSslKey(keyFile.readAll(), QSsl::Ec);
    tls_ = true;
    return listen();
}

QString TestHttpServer::baseUrl() const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(tls_ ? QStringLiteral("https") : QStringLiteral("http"))
        .arg(server_->serverPort());
}

void TestHttpServer::setRoute(const QByteArray& method, const QByteArray& target, Route route) {
    // Keys take the form "METHOD target", such as "GET /ip", the same form answer() looks up;
    // setting a route again replaces it.
    routes_.insert(method + ' ' + target, std::move(route));
}

void TestHttpServer::releaseHeld() {
    // The held list is emptied before the writes run, so each waiting answer is written once.
    for (const std::function<void()>& write : std::exchange(heldAnswers_, {})) write();
}

void TestHttpServer::serve(QTcpSocket* socket) {
    auto buffer = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        // Without the blank line that ends the headers, wait for more bytes.
        const qsizetype headerEnd = buffer->indexOf("\r\n\r\n");
        if (headerEnd < 0) return;
        RecordedRequest request;
        const QList<QByteArray> lines = buffer->left(headerEnd).split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        request.method = requestLine.value(0);
        request.target = requestLine.value(1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const qsizetype colon = lines[i].indexOf(':');
            if (colon < 0) continue;
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
        }
        // A missing Content-Length means an empty body. For example, a blank line at 100 with
        // length 20 needs 124 buffered bytes: 100, then 4 for the CRLFCRLF, then 20.
        const qsizetype length = request.headers.value("content-length", "0").toLongLong();
        if (buffer->size() < headerEnd + 4 + length) return;
        request.body = buffer->mid(headerEnd + 4, length);
        buffer->clear();
        // One request per connection: bytes that arrive later are ignored.
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        requests.append(request);
        emit requestReceived();
        answer(socket, request);
    });
}

void TestHttpServer::answer(QTcpSocket* socket, const RecordedRequest& request) {
    Route route;
    if (handler) {
        route = handler(request);
    } else {
        const auto found = routes_.constFind(request.method + ' ' + request.target);
        if (found != routes_.cend()) {
            route = *found;
        } else {
            route.status = 404;
        }
    }
    // A delayed or held write can run after the socket was deleted on disconnect; the QPointer
    // turns that into a skipped write.
    QPointer<QTcpSocket> guarded = socket;
    auto written = std::make_shared<bool>(false);
    // A disconnect before the write ran counts as dropped.
    connect(socket, &QTcpSocket::disconnected, this, [this, written] {
        if (!*written) ++dropped;
    });
    auto write = [this, guarded, route, written] {
        if (!guarded || guarded->state() != QAbstractSocket::ConnectedState) return;
        *written = true;
        // Half a status line, then an abort, so the client sees a broken response.
        if (route.closeEarly) {
            guarded->write("HTTP/1.1 2");
            guarded->flush();
            guarded->abort();
            return;
        }
        QByteArray response = "HTTP/1.1 " + QByteArray::number(route.status) + " Status\r\n";
        for (const auto& [name, value] : route.headers) response += name + ": " + value + "\r\n";
        if (route.announceLength) {
            response += "Content-Length: " + QByteArray::number(route.body.size()) + "\r\n";
        }
        response += "Connection: close\r\n\r\n";
        // Sends the headers and only part of the body, keeps the connection open, and does not
        // count it as answered.
        if (route.stallAfter >= 0) {
            guarded->write(response + route.body.left(route.stallAfter));
            return;
        }
        response += route.body;
        guarded->write(response);
        guarded->disconnectFromHost();
        ++answered;
    };
    // A held route ignores its delay.
    if (route.held) {
        heldAnswers_.append(write);
    } else if (route.delay.count() > 0) {
        QTimer::singleShot(route.delay, this, write);
    } else {
        write();
    }
}

}  // namespace norvane::test
