// The connection's typed state: what the tunnel's reports, the kill switch and the actions under
// way make of it, and the order in which a connect, a disconnect and a drop change it.
#include "core/async.h"
#include "core/timings.h"
#include "support/await_task.h"
#include "support/fake_platform.h"
#include "support/scratch_home.h"
#include "support/test_environment.h"
#include "support/tunnel_fixtures.h"

#include <QSignalSpy>
#include <QTest>

#include <vector>

using namespace norvane;
using namespace norvane::test;

using State = Connection::State;

namespace {
// Product 7 with token "tokA" and server key "ca"; init reads back its productId and
// defaultServerKey to cache a configuration, and statesInOrder expects the connected product id to
// be 7.
const ProductTunnel kProduct{7, QStringLiteral("tokA"), QStringLiteral("ca")};
}  // namespace

// Every test function gets its own scratch home, log capture and client from init, and cleanup
// ends them before the next test function runs.
class ConnectionTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<ScratchHome> home_;
    std::unique_ptr<LogCapture> log_;
    std::unique_ptr<TestClient> client_;

    // Two dereferences: the first goes from the unique_ptr to the TestClient, and the second goes
    // from the TestClient to the Client it wraps.
    Client& client() { return **client_; }
    FakeTunnelComponent& tunnel() { return *client_->fakes.tunnel; }
    RecordingRuleTool& rules() { return *client_->fakes.rules; }

private slots:
    void init() {
        // The short timings are set before the client below is created, so the waits inside a test
        // stay brief.
        setTimings(shortTimings());
        // The address asked after a connect: of a port where nothing answers.
        useServiceAt(QStringLiteral("http://127.0.0.1:9"));
        home_ = std::make_unique<ScratchHome>();
        log_ = std::make_unique<LogCapture>();
        client_ = std::make_unique<TestClient>();
        // Cached, so that a connect downloads nothing.
        awaitTask(client().api.saveConfig(kProduct.productId, kSampleTunnelConfig,
                                          kProduct.defaultServerKey));
    }
    // The order is the reverse of init: the client ends while its scratch home and log capture
    // still exist.
    void cleanup() {
        client_.reset();
        log_.reset();
        home_.reset();
    }

    // Steps: "report <code>" (a stage report), "connect" (a connect whose start is held),
    // "disconnect" (a disconnect whose rule changes are held), "block" (the kill switch
    // engages), "clear" (its rules are cleared).
    void state_data() {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<State>("state");
        QTest::addColumn<QString>("status");
        QTest::newRow("nothing told yet") << QStringList{} << State::Disconnected << "disconnected";
        QTest::newRow("connected report")
            << QStringList{"report connected"} << State::Connected << "vpnstage.connected";
        // A connecting report alone does not make the state Connecting, because that state comes
        // from a connect of ours; the status text still follows the report.
        QTest::newRow("a connecting report is not a connect of ours")
            << QStringList{"report connecting"} << State::Disconnected << "vpnstage.connecting";
        QTest::newRow("drop report") << QStringList{"report connected", "report no_connection"}
                                     << State::Disconnected << "vpnstage.noconnection";
        // The start is held and no stage report has come, so the state says Connecting while the
        // status text still says disconnected.
        QTest::newRow("connect under way")
            << QStringList{"connect"} << State::Connecting << "disconnected";
        QTest::newRow("connect under way, the tunnel already up")
            << QStringList{"connect", "report connected"} << State::Connected
            << "vpnstage.connected";
        QTest::newRow("disconnect under way") << QStringList{"report connected", "disconnect"}
                                              << State::Disconnecting << "vpnstage.connected";
        QTest::newRow("kill switch engaged after a drop")
            << QStringList{"report connected", "report disconnected", "block"} << State::Blocked
            << "vpnstage.disconnected";
        // The kill switch goes first and a later connected report does not lift it: the state
        // stays Blocked while the status text follows the report.
        QTest::newRow("kill switch engaged over a connected report")
            << QStringList{"block", "report connected"} << State::Blocked << "vpnstage.connected";
        // A disconnect whose rule changes are held does not end Blocked; only the clearing in the
        // next row gives Disconnected.
        QTest::newRow("kill switch engaged until its clearing ends")
            << QStringList{"block", "disconnect"} << State::Blocked << "disconnected";
        QTest::newRow("kill switch cleared")
            << QStringList{"block", "clear"} << State::Disconnected << "disconnected";
    }
    void state() {
        QFETCH(QStringList, steps);
        QFETCH(State, state);
        QFETCH(QString, status);
        Connection& connection = client().connection;
        // Holds the tasks of held actions so they live until released at the end. Whether it is
        // empty is exactly what isToggling is compared with.
        std::vector<QCoro::Task<>> underWay;
        for (const QString& step : steps) {
            if (step.startsWith("report ")) {
                tunnel().report(step.section(' ', 1));
            } else if (step == "connect") {
                // With holdStart the fake keeps the start request, and QTRY waits until it has
                // arrived, so the state is read while the connection is inside its connect.
                tunnel().holdStart = true;
                underWay.push_back(connection.toggle(kProduct, std::nullopt));
                QTRY_COMPARE(tunnel().heldStartRequests, 1);
            } else if (step == "disconnect") {
                // The rule tool keeps its changes, so the disconnect stops part way; held > 0
                // shows that at least one change is waiting.
                rules().hold = true;
                underWay.push_back(connection.disconnect());
                QTRY_VERIFY(rules().held > 0);
            } else if (step == "block") {
                awaitTask(client().vpn.blockTraffic());
            } else if (step == "clear") {
                awaitTask(client().vpn.unblockTraffic());
            } else {
                // QFAIL ends the test function here, so an unknown step never reaches the
                // comparisons.
                QFAIL(qPrintable("unknown step " + step));
            }
        }
        QCOMPARE(connection.state(), state);
        QCOMPARE(connection.vpnStatus(), status);
        QCOMPARE(connection.isToggling(), !underWay.empty());

        // Both holds are lifted before any task is awaited, because a held task would never end
        // and awaitTask would wait on it.
        rules().release();
        tunnel().releaseStart();
        for (QCoro::Task<>& task : underWay) awaitTask(std::move(task));
        // Once every held action has ended, nothing may be left under way.
        QVERIFY(!connection.isToggling());
    }

    // Each state is told once, in the order the user lives it; a drop nobody asked for is a loss
    // and ends blocked, a disconnect the user asked for is neither.
    void statesInOrder_data() {
        QTest::addColumn<bool>("userDisconnects");
        QTest::addColumn<QList<State>>("states");
        QTest::addColumn<int>("losses");
        QTest::newRow("the user disconnects")
            << true
            << QList<State>{State::Connecting, State::Connected, State::Disconnecting,
                            State::Disconnected}
            << 0;
        QTest::newRow("the tunnel drops") << false
                                          << QList<State>{State::Connecting, State::Connected,
                                                          State::Disconnected, State::Blocked}
                                          << 1;
    }
    void statesInOrder() {
        QFETCH(bool, userDisconnects);
        QFETCH(QList<State>, states);
        QFETCH(int, losses);
        Connection& connection = client().connection;
        QList<State> seen;
        // The lambda appends the state at each stateChanged emission, so a repeated or skipped
        // state shows as a mismatch against the expected list.
        connect(&connection, &Connection::stateChanged, this,
                [&] { seen.append(connection.state()); });
        // Counts lost emissions: 1 for a drop nobody asked for, 0 for a disconnect the user asked
        // for.
        QSignalSpy lost(&connection, &Connection::lost);

        // No server is chosen; the connect uses the configuration that init cached, so nothing is
        // downloaded.
        awaitTask(connection.toggle(kProduct, std::nullopt));
        QCOMPARE(connection.connectedProductId(), std::optional<qint64>(7));
        if (userDisconnects) {
            awaitTask(connection.disconnect());
        } else {
            // A drop report with no disconnect asked for. The kill switch engages after the
            // report, not within this call, hence QTRY.
            tunnel().report("disconnected");
            QTRY_VERIFY(connection.killSwitchEngaged());
        }
        QCOMPARE(seen, states);
        QCOMPARE(lost.size(), losses);
        QVERIFY(!connection.isToggling());
    }
};

// Generates a main that runs every private slot of ConnectionTest without a GUI application.
QTEST_GUILESS_MAIN(ConnectionTest)
#include "tst_connection.moc"
