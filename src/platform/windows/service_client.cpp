/*
 * Carries requests to norvane-service.exe over one QLocalSocket and turns its framed replies into
 * results or errors. call() encodes a request and waits its turn: busy_ and turnEnded let only one
 * request out at a time. It then connects, starting the service if needed, writes the frame and
 * waits for replyEnded. onReadyRead cuts frames out of buffer_, emits pushed status changes at
 * once and stores the single reply in reply_. A disconnect or a malformed frame sets failure_
 * instead, and endReply resumes the waiting request from the event loop.
 */
#include "platform/windows/service_client.h"

#include "core/errors.h"
#include "helper/windows/tunnel_service_host.h"

#include <QScopeGuard>

#include <QCoroLocalSocket>
#include <QCoroSignal>
#include <QCoroTimer>

namespace norvane {
namespace {

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

ServiceStatus toQt(const service::Status& status) {
    return ServiceStatus{fromUtf8(status.state), status.killSwitchEngaged,
                         fromUtf8(status.interfaceName), status.lastHandshake};
}

// The service's refusals and failures as the client's errors, told apart by their kind.
[[noreturn]] void throwServiceError(const service::ErrorReply& error) {
    // The service's message is wrapped by clientError like the client's own errors. Only
    // NotAuthorized becomes a PermissionError; every other kind becomes a plain Error.
    const QString text = clientError(fromUtf8(error.message)).text();
    if (error.kind == service::ErrorKind::NotAuthorized) throw PermissionError(text);
    throw Error(text);
}

[[noreturn]] void throwUnexpected() {
    throw clientError(QStringLiteral("The Norvane service gave an unexpected reply"));
}

}  // namespace

QString ServiceClient::notInstalledText() {
    return clientError(QStringLiteral("The Norvane service is not installed: install Norvane VPN "
                                      "again"))
        .text();
}

ServiceClient::ServiceClient(QString serverName, std::unique_ptr<win32::ServiceControl> control,
                             Timings timings, QObject* parent)
    : QObject(parent),
      serverName_(std::move(serverName)),
      control_(std::move(control)),
      timings_(timings) {}

ServiceClient::~ServiceClient() {
    if (socket_) socket_->disconnect(this);
}

QCoro::Task<> ServiceClient::connectTunnel(QString configuration) {
    const QByteArray utf8 = configuration.toUtf8();
    // Named, not a temporary in the co_await: GCC 12 destroys such temporaries twice.
    service::Request request = service::ConnectRequest{std::string(utf8.constData(), utf8.size())};
    const service::ServiceMessage reply = co_await call(std::move(request));
    if (!std::holds_alternative<service::DoneReply>(reply)) throwUnexpected();
}

QCoro::Task<QList<ServiceRuleOutcome>> ServiceClient::disconnectTunnel() {
    service::Request request = service::DisconnectRequest{};
    const service::ServiceMessage reply = co_await call(std::move(request));
    co_return outcomesOf(reply);
}

QCoro::Task<QList<ServiceRuleOutcome>> ServiceClient::clearKillSwitch() {
    service::Request request = service::ClearKillSwitchRequest{};
    const service::ServiceMessage reply = co_await call(std::move(request));
    co_return outcomesOf(reply);
}

QCoro::Task<ServiceStatus> ServiceClient::status() {
    service::Request request = service::StatusRequest{};
    const service::ServiceMessage reply = co_await call(std::move(request));
    const auto* status = std::get_if<service::StatusReply>(&reply);
    if (!status) throwUnexpected();
    co_return toQt(status->status);
}

// Any reply other than DoneReply throws. Each rule's name and netsh exit code are copied in the
// order the service sent them.
QList<ServiceRuleOutcome> ServiceClient::outcomesOf(const service::ServiceMessage& reply) {
    const auto* done = std::get_if<service::DoneReply>(&reply);
    if (!done) throwUnexpected();
    QList<ServiceRuleOutcome> outcomes;
    for (const service::RuleOutcome& rule : done->rules) {
        outcomes.append({fromUtf8(rule.rule), rule.exitCode});
    }
    return outcomes;
}

QCoro::Task<service::ServiceMessage> ServiceClient::call(service::Request request) {
    const std::optional<std::string> frame = service::encodeFrame(request);
    // Checked before taking a turn: when the request does not fit a frame, nothing is sent and no
    // turn is held.
    if (!frame) throw clientError(QStringLiteral("The configuration is too large"));
    QPointer<ServiceClient> self(this);
    // A loop rather than a single wait, because several callers can wake on the same turnEnded and
    // only the first to run finds busy_ false.
    while (busy_) {
        co_await qCoro(this, &ServiceClient::turnEnded);
        if (!self) throw clientError(QStringLiteral("The client is closing"));
    }
    busy_ = true;
    // Runs on every exit from here, including each throw, so a failed request still hands the turn
    // on. Through self, it does nothing once the client is gone.
    const auto release = qScopeGuard([self] {
        if (!self) return;
        self->busy_ = false;
        emit self->turnEnded();
    });
    co_await ensureConnected();
    if (!self) throw clientError(QStringLiteral("The client is closing"));
    // Clears what the last request left behind. The new requestNumber_ turns any endReply still
    // queued for that request into a no-op.
    reply_.reset();
    failure_.clear();
    ++requestNumber_;
    socket_->write(frame->data(), static_cast<qint64>(frame->size()));
    // Answers an empty value when replyEnded does not come within replyWait (60 s by default).
    const auto ended = co_await qCoro(this, &ServiceClient::replyEnded, timings_.replyWait);
    if (!self) throw clientError(QStringLiteral("The client is closing"));
    if (!ended) {
        // A late reply must not be taken for the next request's.
        if (socket_) socket_->abort();
        throw clientError(QStringLiteral("The Norvane service did not answer in time"));
    }
    // An ended wait with no reply means failPending ended it, and failure_ holds the text.
    if (!reply_) throw Error(failure_);
    service::ServiceMessage reply = std::move(*reply_);
    reply_.reset();
    if (const auto* error = std::get_if<service::ErrorReply>(&reply)) throwServiceError(*error);
    co_return reply;
}

QCoro::Task<> ServiceClient::ensureConnected() {
    // A live connection is reused. Otherwise one attempt comes before the Service Control Manager
    // is touched, so a running service is reached without it.
    if (socket_ && socket_->state() == QLocalSocket::ConnectedState) co_return;
    QPointer<ServiceClient> self(this);
    if (co_await tryConnect()) co_return;
    win32::ServiceAvailability availability = win32::ServiceAvailability::Missing;
    try {
        availability = control_->startIfStopped();
    } catch (const win32::SystemError& error) {
        throw clientError(QStringLiteral("The Norvane service cannot be started: ") +
                          QString::fromUtf8(error.what()));
    }
    if (availability == win32::ServiceAvailability::Missing) throw Error(notInstalledText());
    // With the defaults, the pipe is retried every 200 ms for 15 s. Each pass lasts at least the
    // 200 ms pause, so there are at most 75 tries, and fewer when tries wait up to connectWait.
    const auto limit = std::chrono::steady_clock::now() + timings_.startWait;
    while (std::chrono::steady_clock::now() < limit) {
        co_await QCoro::sleepFor(timings_.retryPause);
        if (!self) co_return;
        if (co_await tryConnect()) co_return;
    }
    throw clientError(QStringLiteral("The Norvane service does not answer"));
}

QCoro::Task<bool> ServiceClient::tryConnect() {
    if (socket_) {
        socket_->disconnect(this);
        socket_->deleteLater();
    }
    // Half a frame left from the old connection must not prefix the new connection's bytes.
    buffer_.clear();
    QPointer<QLocalSocket> socket(new QLocalSocket(this));
    socket_ = socket;
    connect(socket, &QLocalSocket::readyRead, this, &ServiceClient::onReadyRead);
    connect(socket, &QLocalSocket::disconnected, this, &ServiceClient::onDisconnected);
    const bool connected =
        co_await qCoro(socket.get())
            .connectToServer(serverName_, QIODevice::ReadWrite, timings_.connectWait);
    // True only if the connection succeeded, the socket survived the wait, and no later tryConnect
    // replaced it in the meantime.
    co_return connected&& socket&& socket == socket_;
}

void ServiceClient::onReadyRead() {
    if (!socket_) return;
    buffer_ += socket_->readAll();
    // Each pass handles one whole frame. A header that yields no length leaves message empty, and
    // the connection is ended below.
    while (buffer_.size() >= qsizetype(service::kFrameHeaderBytes)) {
        const std::optional<std::size_t> length =
            service::bodyLength(std::string_view(buffer_.constData(), service::kFrameHeaderBytes));
        std::optional<service::ServiceMessage> message;
        if (length) {
            // A body that has not fully arrived waits for the next readyRead, with buffer_ left
            // untouched.
            if (buffer_.size() < qsizetype(service::kFrameHeaderBytes + *length)) return;
            message = service::decodeServiceMessage(
                std::string_view(buffer_.constData() + service::kFrameHeaderBytes, *length));
            buffer_.remove(0, qsizetype(service::kFrameHeaderBytes + *length));
        }
        // Only status pushes may arrive unasked. A reply with no request out, or a second reply to
        // the same request, counts as malformed, just like an undecodable frame.
        if (!message ||
            (!std::holds_alternative<service::StatusChanged>(*message) && (!busy_ || reply_))) {
            failPending(
                clientError(QStringLiteral("The Norvane service sent a malformed message")).text());
            socket_->abort();
            return;
        }
        if (const auto* changed = std::get_if<service::StatusChanged>(&*message)) {
            emit statusChanged(toQt(changed->status));
            continue;
        }
        reply_ = std::move(message);
        endReply();
    }
}

void ServiceClient::onDisconnected() {
    failPending(clientError(QStringLiteral("The connection to the Norvane service ended")).text());
    emit connectionLost();
}

void ServiceClient::failPending(const QString& text) {
    // Only the first failure for a request counts, and none once its reply is in, so a stored
    // reply is not lost to a disconnect that follows it.
    if (!busy_ || reply_ || !failure_.isEmpty()) return;
    failure_ = text;
    endReply();
}

void ServiceClient::endReply() {
    // From the event loop, never from inside the socket's own signals: the request resumes and
    // may end, or start the next one, on this socket.
    QMetaObject::invokeMethod(
        this,
        [this, request = requestNumber_] {
            // Example: request 3 times out and request 4 begins. A replyEnded still queued for
            // request 3 then finds requestNumber_ at 4 and is dropped.
            if (request == requestNumber_) emit replyEnded();
        },
        Qt::QueuedConnection);
}

}  // namespace norvane
