#include "app/single_instance.h"

#include "app/app_window.h"
#include "core/log.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

namespace norvane {
namespace {
const QByteArray kShowRequest = QByteArrayLiteral("show\n");
constexpr int kConnectTimeoutMs = 1000;
}  // namespace

SingleInstance::SingleInstance(QString serverName, QObject* parent)
    : QObject(parent), serverName_(std::move(serverName)) {}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::userServerName() {
    // The home directory tells users apart on every platform; the hash keeps the name short
    // and free of path characters.
    const QByteArray home = QDir::homePath().toUtf8();
    const QByteArray digest = QCryptographicHash::hash(home, QCryptographicHash::Sha256);
    return QStringLiteral("norvane-") + QString::fromLatin1(digest.toHex().left(16));
}

bool SingleInstance::claim() {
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
            connect(peer, &QLocalSocket::readyRead, peer, [peer] {
                while (peer->canReadLine()) {
                    if (peer->readLine() == kShowRequest) appWindow().show();
                }
            });
        }
    });
}

}  // namespace norvane
