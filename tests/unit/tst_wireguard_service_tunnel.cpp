// The Windows tunnel component over a scripted system host and recorded wireguard.exe runs.
#include "core/errors.h"
#include "core/timings.h"
#include "platform/fake/recording_command_runner.h"
#include "platform/platform.h"
#include "platform/windows/wireguard_service_tunnel.h"
#include "support/await_task.h"

#include <QTest>

#include <map>

using namespace norvane;
using namespace norvane::test;
using win32::ServiceState;

namespace {
// The path the scripted host gives for wireguard.exe; the tests check that every recorded run uses
// it as its program.
const QString kProgram = QStringLiteral("C:\\Program Files\\WireGuard\\wireguard.exe");
// A configuration with no script hooks, so start accepts it; the protected copy written by start
// is compared with it byte for byte.
const QString kConfig = QStringLiteral("[Interface]\nPrivateKey = k\nDNS = 198.51.100.53\n");

// Plays the system for the tunnel: each answer comes from a public field the test sets, and each
// state query and protected file write is recorded so the test can inspect it afterwards.
class ScriptedHost : public win32::TunnelServiceHost {
public:
    bool elevated() override { return isElevated; }
    ServiceState serviceState(const std::wstring& serviceName) override {
        queried.push_back(serviceName);
        // A nonzero failure code makes every state query throw with that code;
        // withoutAdministratorRights sets the access-denied code and expects stage to report a
        // permission error.
        if (queryFailure)
            throw win32::SystemError(queryFailure, "Opening the tunnel service: denied");
        // The post-decrement compares the old count. With lingering 3, the first three queries see
        // StopPending (3→2, 2→1, 1→0) and the fourth flips the state to Absent. With 0, the first
        // query already finds Absent. With -1, the service stays StopPending for good.
        if (state == ServiceState::StopPending && lingering >= 0 && lingering-- == 0) {
            state = ServiceState::Absent;
        }
        return state;
    }
    std::wstring wireguardProgram() override { return kProgram.toStdWString(); }
    std::wstring systemDirectory() override { return L"C:\\Windows\\System32"; }
    std::wstring writeProtectedFile(const std::wstring& fileName,
                                    const std::string& bytes) override {
        // The returned path is what the tunnel passes to /installtunnelservice, and later the key
        // that removeProtectedFile erases.
        const std::wstring path = L"C:\\ProgramData\\Norvane\\Tunnel\\" + fileName;
        files[path] = bytes;
        return path;
    }
    // Erasing a path that is not in the map does nothing, so a second removal is harmless.
    void removeProtectedFile(const std::wstring& path) override { files.erase(path); }

    bool isElevated = true;
    // Absent by default, so a fresh tunnel finds no service to replace and start makes a single
    // install run.
    ServiceState state = ServiceState::Absent;
    unsigned long queryFailure = 0;
    // Looks for which a stopping service is still there before it is gone; -1: it stays.
    int lingering = -1;
    // Every service name asked about, in order; startInstallsTheServiceFromAProtectedCopy checks
    // that the first one is the tunnel's service.
    std::vector<std::wstring> queried;
    // Path to bytes of each protected copy still present; an empty map means no copy is left
    // behind.
    std::map<std::wstring, std::string> files;
};

}  // namespace

class WireGuardServiceTunnelTest : public QObject {
    Q_OBJECT

private:
    // Handed to the seam as a unique_ptr in init; kept here only to script the runs and read them
    // back.
    RecordingCommandRunner* runner_ = nullptr;
    // Owned by tunnel_ once init moves it in, so it stays valid until cleanup resets tunnel_.
    ScriptedHost* host_ = nullptr;
    std::unique_ptr<WireGuardServiceTunnel> tunnel_;
    // Copied into the host's countdown each time an uninstall is recorded; cleanup sets it back to
    // 0, meaning the first look after an uninstall finds the service gone.
    int lingeringAfterUninstall_ = 0;

    // The stage as its wire code.
    QCoro::Task<std::optional<QString>> stageNow() {
        // stage() may yield no value, which maps to nullopt; otherwise the stage becomes its wire
        // text, such as "connected".
        const std::optional<TunnelComponent::Stage> stage = co_await tunnel_->stage();
        co_return stage ? std::optional<QString>(stageCode(*stage)) : std::nullopt;
    }
    // Wraps start as a member returning a task, so the failureOf lambdas can call it.
    QCoro::Task<> start(QString config) { return tunnel_->start(config); }

private slots:
    void init() {
        // Installed before the tunnel is built, so the wireguard.exe runs the tunnel makes are
        // recorded instead of executed.
        runner_ = Seam<CommandRunner>::install(std::make_unique<RecordingCommandRunner>());
        auto host = std::make_unique<ScriptedHost>();
        host_ = host.get();
        tunnel_ = std::make_unique<WireGuardServiceTunnel>(std::move(host));
        // Like the real one, an uninstalled service stops first and then goes.
        runner_->onRun = [this](const RecordingCommandRunner::Run& run) {
            if (run.arguments.first() == "/uninstalltunnelservice") {
                host_->state = ServiceState::StopPending;
                host_->lingering = lingeringAfterUninstall_;
            }
        };
        // The tunnel is named norvane, which gives the service name WireGuardTunnel$norvane and
        // the file norvane.conf that the tests expect.
        awaitTask(tunnel_->initialize("norvane"));
    }
    void cleanup() {
        // Destroying the tunnel also destroys the host it owns; resetting timings undoes the
        // shortened removal limit from startWaitsForTheReplacedServiceToGo.
        tunnel_.reset();
        lingeringAfterUninstall_ = 0;
        setTimings({});
    }

    void startInstallsTheServiceFromAProtectedCopy() {
        awaitTask(start(kConfig));
        const std::wstring path = L"C:\\ProgramData\\Norvane\\Tunnel\\norvane.conf";
        QCOMPARE(QString::fromStdString(host_->files.at(path)), kConfig);
        // Only one run, because the host starts Absent and there is no running tunnel to uninstall
        // first.
        QCOMPARE(runner_->runs.size(), 1);
        QCOMPARE(runner_->runs.first().program, kProgram);
        QCOMPARE(runner_->runs.first().arguments,
                 QStringList({"/installtunnelservice", QString::fromStdWString(path)}));
        // The tunnel asks about its service before installing, so the first queried name shows
        // which service name it derived.
        QCOMPARE(host_->queried.front(), std::wstring(L"WireGuardTunnel$norvane"));

        // Marking the service running gives stop something to uninstall. Clearing the runs leaves
        // only stop's runs to compare.
        host_->state = ServiceState::Running;
        runner_->runs.clear();
        awaitTask(tunnel_->stop());
        QCOMPARE(runner_->argumentLists(),
                 QList<QStringList>({{"/uninstalltunnelservice", "norvane"}}));
        QVERIFY2(host_->files.empty(), "the protected copy goes with the service");
    }

    void failedInstallationLeavesNoCopy() {
        // Every run now exits 1 with this stderr; the expected error shows that stderr with its
        // CRLF trimmed.
        runner_->fallback = {1, "", "Error: The service already exists\r\n"};
        const QString error = failureOf([&] { return start(kConfig); });
        QCOMPARE(error,
                 QStringLiteral("Exception: wireguard /installtunnelservice failed (exit 1): "
                                "Error: The service already exists"));
        // The copy is written before the install run, so a failed install must remove it again.
        QVERIFY(host_->files.empty());
    }

    void startReplacesARunningTunnel() {
        // With lingering left at 0, the uninstalled service is gone at the first look, and the
        // install follows at once.
        host_->state = ServiceState::Running;
        awaitTask(start(kConfig));
        QCOMPARE(runner_->runs.size(), 2);
        QCOMPARE(runner_->runs.at(0).arguments.first(), QStringLiteral("/uninstalltunnelservice"));
        QCOMPARE(runner_->runs.at(1).arguments.first(), QStringLiteral("/installtunnelservice"));
    }

    // A removed service lingers until it has stopped, and a new one cannot be installed before.
    void startWaitsForTheReplacedServiceToGo_data() {
        // Two rows: with 3 the service is gone at the fourth look and start goes on to install;
        // with -1 it never goes and start fails once the removal limit runs out.
        QTest::addColumn<int>("lingering");
        QTest::addColumn<QString>("error");
        QTest::newRow("gone after a few looks") << 3 << "";
        QTest::newRow("still there at the limit")
            << -1
            << "Exception: The previous tunnel service is still being removed: try again in a "
               "moment";
    }
    void startWaitsForTheReplacedServiceToGo() {
        QFETCH(int, lingering);
        QFETCH(QString, error);
        if (!error.isEmpty()) {
            // Only the failing row shortens the removal limit, to 50 ms, so the test does not wait
            // out the default limit.
            Timings shortened;
            shortened.tunnelRemovalLimit = std::chrono::milliseconds(50);
            setTimings(shortened);
        }
        // A 1 ms poll keeps the three-look row fast.
        tunnel_->pollInterval = std::chrono::milliseconds(1);
        host_->state = ServiceState::Running;
        lingeringAfterUninstall_ = lingering;
        // failureOf gives an empty text when start succeeds, which matches the empty error of the
        // passing row.
        QCOMPARE(failureOf([&] { return start(kConfig); }), error);
        QStringList commands;
        for (const QStringList& arguments : runner_->argumentLists()) commands << arguments.first();
        QStringList expected{"/uninstalltunnelservice"};
        if (error.isEmpty()) expected << "/installtunnelservice";
        QCOMPARE(commands, expected);
        // In the failing row the countdown is -1, so the host is left StopPending and no install
        // is attempted.
        QCOMPARE(host_->state, error.isEmpty() ? ServiceState::Absent : ServiceState::StopPending);
    }

    void withoutAdministratorRights() {
        // Without elevation, start must fail before it runs anything or writes a file; the checks
        // at the end cover both attempts.
        host_->isElevated = false;
        QVERIFY(failureOf([&] { return start(kConfig); }).contains("permission"));
        // A state query denied by the system must also surface as a permission error from stage.
        host_->queryFailure = win32::SystemError::kAccessDenied;
        QVERIFY(failureOf([&] { return stageNow(); }).contains("permission"));
        QVERIFY(runner_->runs.isEmpty());
        QVERIFY(host_->files.empty());
    }

    void refusesScriptHooks() {
        // A PostUp line appended to the [Interface] section of kConfig; it must be refused before
        // any run.
        const QString error =
            failureOf([&] { return start(kConfig + "PostUp = powershell -c evil\n"); });
        QVERIFY(error.startsWith("Exception: The tunnel configuration runs commands"));
        QVERIFY(runner_->runs.isEmpty());
    }

    void stageFromTheServiceState_data() {
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("stage");
        // Only StartPending, Running and StopPending map to a stage other than disconnected;
        // Absent, Stopped and any other state read as disconnected.
        QTest::newRow("no service") << int(ServiceState::Absent) << "disconnected";
        QTest::newRow("stopped") << int(ServiceState::Stopped) << "disconnected";
        QTest::newRow("start pending") << int(ServiceState::StartPending) << "connecting";
        QTest::newRow("running") << int(ServiceState::Running) << "connected";
        QTest::newRow("stop pending") << int(ServiceState::StopPending) << "disconnecting";
        QTest::newRow("paused or other") << int(ServiceState::Other) << "disconnected";
    }
    void stageFromTheServiceState() {
        QFETCH(int, state);
        QFETCH(QString, stage);
        // The state travels through the data table as an int and is cast back here.
        host_->state = ServiceState(state);
        // Compared as an optional, so a stage with no value fails against every row.
        QCOMPARE(awaitTask(stageNow()), std::optional<QString>(stage));
    }
};

QTEST_GUILESS_MAIN(WireGuardServiceTunnelTest)
#include "tst_wireguard_service_tunnel.moc"
