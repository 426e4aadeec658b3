// The Windows client of norvane-service.exe (ServiceClient, ServiceTunnelComponent,
// ServiceRuleTool) against a server in the test that speaks the service's pipe protocol on a
// local socket (QLocalSocket is a named pipe on Windows, a local socket here).
#include "core/errors.h"
#include "helper/windows/service_protocol.h"
#include "platform/windows/service_client.h"
#include "platform/windows/service_rule_tool.h"
#include "platform/windows/service_tunnel_component.h"
#include "support/await_task.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QUuid>

#include <deque>
#include <functional>

using namespace norvane;
using namespace norvane::test;

namespace {

using Answer = std::function<service::ServiceMessage(const service::Request&)>;

// The service's side of the pipe: records every request and answers it with `answer`.
class FakeService : public QObject {
    Q_OBJECT
public:
    // name_ is the socket name the client dials; init() makes it unique per test.
    explicit FakeService(QString name) : name_(std::move(name)) {}

    // Each newConnection drains every pending socket and keeps it for push, sendRaw and close. It
    // also routes that socket's readyRead to read(). Returns false if the name cannot be listened
    // on.
    bool listen() {
        connect(&server_, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = server_.nextPendingConnection()) {
                clients_.append(socket);
                connect(socket, &QLocalSocket::readyRead, this, [this, socket] { read(socket); });
            }
        });
        return server_.listen(name_);
    }
    // Aborting the live sockets is what the client sees as the service going away; QPointer skips
    // sockets already deleted.
    void close() {
        server_.close();
        for (const QPointer<QLocalSocket>& client : clients_) {
            if (client) client->abort();
        }
    }
    void push(const service::Status& status) { sendAll(service::StatusChanged{status}); }
    // Writes bytes with no framing, so a test can send a reply the protocol would never produce.
    void sendRaw(const QByteArray& bytes) {
        for (const QPointer<QLocalSocket>& client : clients_) {
            if (client) client->write(bytes);
        }
    }

    // By default a status request gets a disconnected, not-engaged status, and any other request
    // gets an empty DoneReply; tests replace this.
    Answer answer = [](const service::Request& request) -> service::ServiceMessage {
        if (std::holds_alternative<service::StatusRequest>(request)) {
            return service::StatusReply{{"disconnected", false, "", 0}};
        }
        return service::DoneReply{};
    };
    // When set, replies wait until release() is called.
    bool holdReplies = false;
    QList<service::Request> requests;

    // Clears holdReplies first, so later requests are answered at once, then sends the held
    // replies in arrival order.
    void release() {
        holdReplies = false;
        while (!held_.empty()) {
            auto [socket, reply] = held_.front();
            held_.pop_front();
            send(socket, reply);
        }
    }

signals:
    void requestArrived();

private:
    // A frame is a 4-byte header giving the body length, then the body. Bytes build up per socket
    // until a whole frame is present: a 9-byte body needs 13 buffered bytes, and all 13 are
    // dropped after decoding. A partial frame waits for the next readyRead, while a bad header or
    // body fails the test through QVERIFY, which returns from read().
    void read(QLocalSocket* socket) {
        QByteArray& buffer = buffers_[socket];
        buffer += socket->readAll();
        while (buffer.size() >= 4) {
            const auto length = service::bodyLength(std::string_view(buffer.constData(), 4));
            QVERIFY(length);
            if (buffer.size() < qsizetype(4 + *length)) return;
            const auto request =
                service::decodeRequest(std::string_view(buffer.constData() + 4, *length));
            buffer.remove(0, qsizetype(4 + *length));
            QVERIFY(request);
            requests.append(*request);
            emit requestArrived();
            // The reply is computed on arrival even when held, so a later change to answer does
            // not alter it.
            const service::ServiceMessage reply = answer(*request);
            if (holdReplies) {
                held_.push_back({socket, reply});
            } else {
                send(socket, reply);
            }
        }
    }
    void send(QLocalSocket* socket, const service::ServiceMessage& message) {
        const std::string frame = *service::encodeFrame(message);
        socket->write(frame.data(), qint64(frame.size()));
    }
    void sendAll(const service::ServiceMessage& message) {
        for (const QPointer<QLocalSocket>& client : clients_) {
            if (client) send(client, message);
        }
    }

    QString name_;
    QLocalServer server_;
    QList<QPointer<QLocalSocket>> clients_;
    QHash<QLocalSocket*, QByteArray> buffers_;
    std::deque<std::pair<QPointer<QLocalSocket>, service::ServiceMessage>> held_;
};

// The Service Control Manager's side: installed or not; a start brings the fake service up.
class FakeControl : public win32::ServiceControl {
public:
    // state() reports only Stopped or Missing, never a running service. When installed,
    // startIfStopped() counts a start and runs onStart, which tests use to bring a FakeService up;
    // when not installed, it reports Missing without counting.
    FakeControl(bool installed, std::function<void()> onStart)
        : installed_(installed), onStart_(std::move(onStart)) {}
    win32::ServiceAvailability state() override {
        return installed_ ? win32::ServiceAvailability::Stopped
                          : win32::ServiceAvailability::Missing;
    }
    win32::ServiceAvailability startIfStopped() override {
        if (!installed_) return win32::ServiceAvailability::Missing;
        ++starts;
        if (onStart_) onStart_();
        return win32::ServiceAvailability::Starting;
    }
    int starts = 0;

private:
    bool installed_;
    std::function<void()> onStart_;
};

// Compared byte for byte with the configuration that reaches the service in a ConnectRequest.
const QString kConfig = QStringLiteral("[Interface]\nPrivateKey = x\n[Peer]\nPublicKey = y\n");

}  // namespace

// Needed so ErrorKind can be a QTest data column read with QFETCH.
Q_DECLARE_METATYPE(service::ErrorKind)

class ServiceClientTest : public QObject {
    Q_OBJECT

    QString name_;
    std::unique_ptr<FakeService> service_;
    // Not owned: it points at the control inside the client from the latest makeClient() call.
    FakeControl* control_ = nullptr;

    std::unique_ptr<ServiceClient> makeClient(bool installed = true) {
        auto control = std::make_unique<FakeControl>(installed, nullptr);
        control_ = control.get();
        ServiceClient::Timings timings;
        timings.connectWait = std::chrono::milliseconds(500);
        timings.startWait = std::chrono::milliseconds(3000);
        timings.retryPause = std::chrono::milliseconds(20);
        timings.replyWait = std::chrono::milliseconds(5000);
        return std::make_unique<ServiceClient>(name_, std::move(control), timings);
    }

private slots:
    // A fresh name per test keeps one test's sockets from reaching the next; Id128 gives the UUID
    // as 32 hex digits without braces.
    void init() {
        name_ = QStringLiteral("norvane-test-") + QUuid::createUuid().toString(QUuid::Id128);
        service_ = std::make_unique<FakeService>(name_);
        QVERIFY(service_->listen());
    }
    // Destroying the FakeService closes its server and sockets before the next init().
    void cleanup() { service_.reset(); }

    // The tunnel component's requests and what reaches the service.
    void tunnelRequestsReachTheService() {
        // Status reports connected, so stage() yields Connected; the disconnect gets a DoneReply
        // carrying one rule name with a code.
        service_->answer = [](const service::Request& request) -> service::ServiceMessage {
            if (std::holds_alternative<service::StatusRequest>(request)) {
                return service::StatusReply{{"connected", false, "norvane", 1700000000}};
            }
            if (std::holds_alternative<service::DisconnectRequest>(request)) {
                return service::DoneReply{{{"NorvaneKillSwitch", 1}}};
            }
            return service::DoneReply{};
        };
        ServiceTunnelComponent tunnel(makeClient());
        awaitTask(tunnel.initialize(QStringLiteral("norvane")));
        awaitTask(tunnel.start(kConfig));
        const std::optional<TunnelComponent::Stage> stage = awaitTask(tunnel.stage());
        QVERIFY(stage);
        QCOMPARE(*stage, TunnelComponent::Stage::Connected);
        awaitTask(tunnel.stop());
        // Four requests arrive: status from initialize(), then the connect, then one left
        // unchecked, then the disconnect from stop().
        QCOMPARE(service_->requests.size(), 4);
        QVERIFY(std::holds_alternative<service::StatusRequest>(service_->requests[0]));
        QCOMPARE(std::get<service::ConnectRequest>(service_->requests[1]).configuration,
                 kConfig.toStdString());
        QVERIFY(std::holds_alternative<service::DisconnectRequest>(service_->requests[3]));
        // The service was already listening, so the client never asked the control to start it.
        QCOMPARE(control_->starts, 0);
    }

    void otherTunnelNamesAreRefused() {
        ServiceTunnelComponent tunnel(makeClient());
        QVERIFY(failureOf([&] {
                    return tunnel.initialize(QStringLiteral("other"));
                }).contains(QStringLiteral("Not a usable tunnel name")));
        QVERIFY(service_->requests.isEmpty());
    }

    // Only the service's refusal of the caller is a PermissionError.
    void serviceErrorsByKind_data() {
        QTest::addColumn<service::ErrorKind>("kind");
        QTest::addColumn<bool>("permission");
        QTest::newRow("not authorized") << service::ErrorKind::NotAuthorized << true;
        QTest::newRow("invalid configuration") << service::ErrorKind::InvalidConfiguration << false;
        QTest::newRow("no answer") << service::ErrorKind::NoAnswer << false;
        QTest::newRow("busy") << service::ErrorKind::Busy << false;
        QTest::newRow("failed") << service::ErrorKind::Failed << false;
    }
    // Every kind carries the same message, and the client's text is that message after "Exception:
    // " whatever the kind. Only NotAuthorized surfaces as a PermissionError.
    void serviceErrorsByKind() {
        QFETCH(service::ErrorKind, kind);
        QFETCH(bool, permission);
        service_->answer = [kind](const service::Request&) {
            return service::ErrorReply{kind,
                                       "No answer from the server at 192.0.2.10:51820 "
                                       "within 10 seconds"};
        };
        auto client = makeClient();
        bool permissionError = false;
        QString text;
        // PermissionError is caught before Error so the two cases can be told apart.
        try {
            awaitTask(client->connectTunnel(kConfig));
        } catch (const PermissionError& error) {
            permissionError = true;
            text = error.text();
        } catch (const Error& error) {
            text = error.text();
        }
        QCOMPARE(permissionError, permission);
        QCOMPARE(text, QStringLiteral("Exception: No answer from the server at "
                                      "192.0.2.10:51820 within 10 seconds"));
    }

    // The stages the service pushes, and a lost service while a tunnel is meant to be up.
    void pushedChangesBecomeStages() {
        ServiceTunnelComponent tunnel(makeClient());
        awaitTask(tunnel.initialize(QStringLiteral("norvane")));
        awaitTask(tunnel.start(kConfig));
        QSignalSpy stages(&tunnel, &TunnelComponent::stageChanged);
        // A pushed status reaches the tunnel without any request and becomes one stageChanged with
        // Disconnected.
        service_->push({"disconnected", true, "", 0});
        QTRY_COMPARE(stages.size(), 1);
        QCOMPARE(stages[0][0].value<TunnelComponent::Stage>(),
                 TunnelComponent::Stage::Disconnected);
        // Losing the connection after the tunnel was started gives a second stageChanged with
        // Unknown; QTRY_COMPARE runs the event loop while it waits.
        service_->close();
        QTRY_COMPARE(stages.size(), 2);
        QCOMPARE(stages[1][0].value<TunnelComponent::Stage>(), TunnelComponent::Stage::Unknown);
    }

    void missingServiceIsNamed() {
        // Nothing listens and the control reports Missing, so status() fails with the
        // not-installed text.
        service_.reset();
        auto client = makeClient(false);
        QCOMPARE(failureOf([&] { return client->status(); }), ServiceClient::notInstalledText());
    }

    void stoppedServiceIsStartedOnDemand() {
        service_.reset();
        auto client = makeClient();
        // The first dial finds nothing listening. The control's start then brings up a FakeService
        // on the same name, and the client's retry reaches it, with exactly one start.
        auto control = std::make_unique<FakeControl>(true, [this] {
            service_ = std::make_unique<FakeService>(name_);
            service_->answer = [](const service::Request&) {
                return service::StatusReply{{"disconnected", false, "", 0}};
            };
            QVERIFY(service_->listen());
        });
        FakeControl* started = control.get();
        // Only the connect wait and retry pause are set here; the other timings keep
        // ServiceClient's defaults.
        ServiceClient::Timings timings;
        timings.connectWait = std::chrono::milliseconds(500);
        timings.retryPause = std::chrono::milliseconds(20);
        ServiceClient onDemand(name_, std::move(control), timings);
        QCOMPARE(awaitTask(onDemand.status()).state, QStringLiteral("disconnected"));
        QCOMPARE(started->starts, 1);
    }

    // A reply out of bounds or out of form ends the request and the connection.
    void malformedRepliesAreRefused_data() {
        QTest::addColumn<QByteArray>("bytes");
        // One row's header declares one byte more than kMostMessageBytes. Another sends the
        // one-byte body "x". The last sends a 9-byte body of "e" and 8 bytes, matching its header.
        QTest::newRow("length above 64 KiB")
            << QByteArray::fromStdString(service::frameHeader(service::kMostMessageBytes + 1));
        QTest::newRow("unknown tag") << QByteArray::fromStdString(service::frameHeader(1) + "x");
        QTest::newRow("error kind out of range") << QByteArray::fromStdString(
            service::frameHeader(9) + "e" + std::string("\x09\0\0\0\0\0\0\0", 8));
    }
    void malformedRepliesAreRefused() {
        QFETCH(QByteArray, bytes);
        // Holding replies keeps the well-formed answer from reaching the client, so the raw bytes
        // are all it receives.
        service_->holdReplies = true;
        auto client = makeClient();
        // Queued, so sendRaw runs from the event loop after read() returns rather than inside it.
        connect(
            service_.get(), &FakeService::requestArrived, this, [&] { service_->sendRaw(bytes); },
            Qt::QueuedConnection);
        QVERIFY(failureOf([&] {
                    return client->status();
                }).contains(QStringLiteral("malformed message")));
    }

    // One request at a time on the connection: the second goes out once the first is answered.
    void requestsGoOneAtATime() {
        service_->holdReplies = true;
        service_->answer = [](const service::Request&) {
            return service::StatusReply{{"connected", false, "norvane", 0}};
        };
        auto client = makeClient();
        int done = 0;
        // Calling asking() starts the status call at once; the task runs until its first
        // suspension.
        auto asking = [&]() -> QCoro::Task<> {
            co_await client->status();
            ++done;
        };
        auto first = asking();
        auto second = asking();
        // The first request sits unanswered at the service. Five event-loop rounds give the second
        // request a chance to go out, and it must not.
        QTRY_COMPARE(service_->requests.size(), 1);
        for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
        QCOMPARE(service_->requests.size(), 1);
        // release() also turns holding off, so once the first reply lands, the second request is
        // answered as soon as it arrives.
        service_->release();
        QTRY_COMPARE(service_->requests.size(), 2);
        service_->release();
        QTRY_COMPARE(done, 2);
    }

    // One clearing at the service hands out netsh's exit code rule by rule, block rule first.
    void ruleToolClearsOnceForFourRules() {
        // Status reports the kill switch engaged, and the DoneReply to the clearing lists each
        // rule name with netsh's exit code.
        service_->answer = [](const service::Request& request) -> service::ServiceMessage {
            if (std::holds_alternative<service::StatusRequest>(request)) {
                return service::StatusReply{{"disconnected", true, "", 0}};
            }
            return service::DoneReply{{{"NorvaneKillSwitch", 0},
                                       {"NorvaneAllow_192.0.2.10", 0},
                                       {"NorvaneAllow_192.0.2.11", 1},
                                       {"NorvaneAllow_192.0.2.12", 0}}};
        };
        ServiceRuleTool rules(makeClient());
        QList<int> codes;
        // The four calls share a single ClearKillSwitchRequest, and each takes its own rule's code
        // from that one reply.
        for (const QString name : {"NorvaneKillSwitch", "NorvaneAllow_192.0.2.10",
                                   "NorvaneAllow_192.0.2.11", "NorvaneAllow_192.0.2.12"}) {
            codes.append(awaitTask(rules.deleteRule(name)).exitCode);
        }
        QCOMPARE(codes, QList<int>({0, 0, 1, 0}));
        QCOMPARE(service_->requests.size(), 1);
        QVERIFY(std::holds_alternative<service::ClearKillSwitchRequest>(service_->requests[0]));
        // Engaging confirms the service's own engagement.
        awaitTask(rules.addKillSwitchRules({"192.0.2.10", "192.0.2.11", "192.0.2.12"}));
        // A name outside the tool's rule names is refused.
        QVERIFY(!failureOf([&] { return rules.deleteRule("NorvaneAllow_1.2.3.4; x"); }).isEmpty());
    }

    void ruleToolReportsAKillSwitchNotEngaged() {
        // The status reply says not engaged, so adding the rules must fail.
        service_->answer = [](const service::Request&) {
            return service::StatusReply{{"disconnected", false, "", 0}};
        };
        ServiceRuleTool rules(makeClient());
        QVERIFY(failureOf([&] {
                    return rules.addKillSwitchRules({"192.0.2.10"});
                }).contains(QStringLiteral("has not engaged")));
    }
};

// A QCoreApplication is enough for the local sockets and their event loop.
QTEST_GUILESS_MAIN(ServiceClientTest)
#include "tst_service_client.moc"
