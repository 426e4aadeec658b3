#include "app/single_instance.h"

#include "core/log.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

namespace norvane {
namespace {
const QByteArray kShowRequest = QByteArrayLiteral("show\n");
constexpr int kConnectTimeoutMs = 1000;
}  // namespace

SingleInstance::SingleInstance(QString serverName, QObject* parent)
    : QObject(parent), serverName_(std::move(serverName)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::userServerName() {
    // The user's private runtime directory, which nobody else can create anything in: a name in
    // a shared directory could be taken first by another user, and every start would then hand
    // over to that user's listener and end.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty()) return {};
    return QDir(runtime).filePath(QStringLiteral("norvane.sock"));
}

bool SingleInstance::claim() {
    if (serverName_.isEmpty()) {
        logLine(QStringLiteral("Single instance error: no private runtime directory"));
        return true;
    }
    if (askRunningCopyToShow()) return false;
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(serverName_) &&
        server_->serverError() == QAbstractSocket::AddressInUseError) {
        // Either a copy started at the same moment, or a crashed copy left its socket behind.
        if (askRunningCopyToShow()) return false;
        QLocalServer::removeServer(serverName_);
        server_->listen(serverName_);
    }
    if (!server_->isListening()) {
        logLine(QStringLiteral("Single instance error: ") + server_->errorString());
        return true;
    }
    serve();
    return true;
}

bool SingleInstance::askRunningCopyToShow() const {
    QLocalSocket socket;
    socket.connectToServer(serverName_);
    if (!socket.waitForConnected(kConnectTimeoutMs)) return false;
    socket.write(kShowRequest);
    socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState) {
        socket.waitForDisconnected(kConnectTimeoutMs);
    }
    return true;
}

void SingleInstance::serve() {
    connect(server_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                while (peer->canReadLine()) {
                    if (peer->readLine() == kShowRequest) emit showRequested();
                }
            });
        }
    });
}

}  // namespace norvane
