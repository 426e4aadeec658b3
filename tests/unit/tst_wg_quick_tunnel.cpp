// The helper's WireGuard interface through wg-quick, wg, ip, nft and resolvectl, over recorded
// runs: the file it writes, what it waits for, and that it touches only what it made.
#include "core/errors.h"
#include "helper/wg_quick_tunnel.h"
#include "platform/platform.h"
#include "support/fakes/recording_command_runner.h"
#include "support/await_task.h"
#include "support/fakes/recording_command_runner.h"
#include "support/tunnel_fixtures.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace norvane;
using namespace norvane::test;

namespace {
// The peer key that every faked `wg show` reply lists in its first column; the tunnel is expected
// to echo it back in its `wg set` command.
const QString kPeer = QStringLiteral("c2VydmVyc2VydmVyc2VydmVyc2VydmVyc2VydmVyc2U=");
// A reply in `wg show … latest-handshakes` form: key, tab, a nonzero second column, which the
// tunnel takes as a handshake and later returns from lastHandshake.
const QString kHandshake = kPeer + QStringLiteral("\t1797230158\n");
// The same reply with a zero second column, which the silent-server test expects to end in a
// NoAnswerError.
const QString kNoHandshake = kPeer + QStringLiteral("\t0\n");
// Tool paths in the order env, wg-quick, wg, ip, nft, resolvectl, resolvconf, as the later tests
// fill them; an empty path means the tool is absent, so this set has no nft and no way to apply
// DNS.
const WgQuickTunnel::Tools kTools{
    "/usr/bin/env", "/usr/bin/wg-quick", "/usr/bin/wg", "/usr/sbin/ip", "", "", ""};
const WgQuickTunnel::Tools kToolsWithNft{
    "/usr/bin/env", "/usr/bin/wg-quick", "/usr/bin/wg", "/usr/sbin/ip", "/usr/sbin/nft", "", ""};
// wg-quick runs under env with this assignment first, so a run matches when its first three
// arguments equal this; the config file path follows as the fourth.
const QStringList kUp{"WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go", "/usr/bin/wg-quick", "up"};
const QStringList kDown{"WG_QUICK_USERSPACE_IMPLEMENTATION=wireguard-go", "/usr/bin/wg-quick",
                        "down"};

// Parses fixture text into a TunnelConfig and aborts the whole run on a parse failure, so a broken
// fixture cannot pass as a tunnel error.
wireguard::TunnelConfig typed(const QString& text) {
    const QByteArray bytes = text.toUtf8();
    auto parsed = wireguard::parseTunnelConfig(std::string_view(bytes.constData(), bytes.size()));
    if (!std::holds_alternative<wireguard::TunnelConfig>(parsed)) qFatal("unreadable fixture");
    return std::get<wireguard::TunnelConfig>(parsed);
}

// Inserts `line` just before the first "Address" in the sample, inside its Interface section; the
// line must end in a newline or it would run into "Address".
wireguard::TunnelConfig withInterfaceLine(const QString& line) {
    QString config = kSampleTunnelConfig;
    return typed(config.insert(config.indexOf("Address"), line));
}

// True when some recorded argument list starts with `prefix`; a run shorter than the prefix yields
// a shorter mid() and never matches.
bool anyRun(const QList<QStringList>& runs, const QStringList& prefix) {
    return std::any_of(runs.begin(), runs.end(),
                       [&](const QStringList& run) { return run.mid(0, prefix.size()) == prefix; });
}

}  // namespace

class WgQuickTunnelTest : public QObject {
    Q_OBJECT

private:
    // The tunnel writes norvane.conf here; the tests check that the file is gone once each run
    // returns.
    QTemporaryDir state_;
    // Made afresh for each test, before the tunnel that runs its commands through it.
    std::unique_ptr<RecordingCommandRunner> runner_;
    // Rebuilt by makeTunnel; it holds a reference to *runner_, so it must go before the runner
    // does.
    std::unique_ptr<WgQuickTunnel> tunnel_;
    // Stands in for the system's interface lookup: the index of the interface named norvane, with
    // 0 meaning none exists.
    int interfaceIndex_ = 0;

    // The first timing is the handshake wait that the no-answer message quotes as 100
    // milliseconds; the lookup hook reads interfaceIndex_, so tests create, drop or replace the
    // interface by setting one int.
    void makeTunnel(WgQuickTunnel::Tools tools = kTools) {
        tunnel_ = std::make_unique<WgQuickTunnel>(
            *runner_, tools, "norvane", state_.path(),
            WgQuickTunnel::Timings{std::chrono::milliseconds(100), std::chrono::milliseconds(5)});
        tunnel_->interfaceIndex = [this](const QString& name) {
            return name == QLatin1String("norvane") ? interfaceIndex_ : 0;
        };
    }
    QCoro::Task<> up(wireguard::TunnelConfig config) { return tunnel_->up(std::move(config)); }
    // wg-quick up makes the interface (index 7); nft has none of wg-quick's tables; the server
    // answers with `handshakes`.
    void serveUp(const QString& handshakes, const QString& fwmark = "off") {
        // Replaces any earlier hook; the queries listed below get their replies set from the run
        // being seen, and every other run keeps whatever the runner has queued.
        runner_->onRun = [this, handshakes, fwmark](const RecordingCommandRunner::Run& run) {
            // Mimics wg-quick creating the interface on up and removing it on down.
            if (run.arguments.mid(0, 3) == kUp) interfaceIndex_ = 7;
            if (run.arguments.mid(0, 3) == kDown) interfaceIndex_ = 0;
            // nft reports a missing table, so by default none of wg-quick's tables exist before
            // up.
            if (run.arguments.mid(0, 2) == QStringList{"list", "table"})
                runner_->answers = {{1, "", "Error: No such file or directory"}};
            // value() returns an empty string for runs with fewer than three arguments, so those
            // match none of the checks below.
            const QString last = run.arguments.value(2);
            // "off" means no fwmark; a number such as 51820 is the routing table whose rules the
            // cleanup tests expect to be deleted.
            if (last == "fwmark") runner_->answers = {{0, fwmark + "\n", ""}};
            // Reports keepalive off for the peer, the value the tunnel must restore at the end of
            // its `wg set` command.
            if (last == "persistent-keepalive" && run.arguments.first() == "show")
                runner_->answers = {{0, kPeer + "\toff\n", ""}};
            if (last == "latest-handshakes") runner_->answers = {{0, handshakes, ""}};
        };
    }

private slots:
    // Runs before every test: a fresh runner with no recorded runs, no interface, and a tunnel
    // with the default tools.
    void init() {
        QVERIFY(state_.isValid());
        runner_ = std::make_unique<RecordingCommandRunner>();
        interfaceIndex_ = 0;
        makeTunnel();
    }
    // Drops the tunnel while the runner it references still exists; the next init replaces the
    // runner.
    void cleanup() { tunnel_.reset(); }

    void upWritesItsOwnFileAndWaitsForTheFirstHandshake() {
        QString seenPath;
        serveUp(kHandshake);
        // Keeps serveUp's hook so the wrapper below can inspect the up run and then hand it on.
        const auto serve = runner_->onRun;
        const wireguard::TunnelConfig config = typed("# a comment\n" + kSampleTunnelConfig);
        runner_->onRun = [&](const RecordingCommandRunner::Run& run) {
            if (run.arguments.mid(0, 3) == kUp) {
                seenPath = run.arguments.value(3);
                QFile file(seenPath);
                QVERIFY(file.open(QIODevice::ReadOnly));
                QCOMPARE(file.readAll().toStdString(), config.text());
                // Masking the current-user bits leaves the owner bits, which must be read and
                // write only, with no group or other access.
                QCOMPARE(file.permissions() & ~(QFile::ReadUser | QFile::WriteUser),
                         QFile::ReadOwner | QFile::WriteOwner);
            }
            serve(run);
        };
        awaitTask(up(config));
        QCOMPARE(seenPath, state_.filePath("norvane.conf"));
        QVERIFY2(!QFileInfo::exists(seenPath), "the configuration must not outlive the run");
        // The config path is appended as the fourth argument of the very first run.
        QCOMPARE(runner_->runs.at(0).arguments, kUp + QStringList{seenPath});
        // The first handshake is provoked: keepalive off, on, and back to the peer's own.
        QCOMPARE(runner_->runs.at(3).arguments,
                 QStringList({"set", "norvane", "peer", kPeer, "persistent-keepalive", "off",
                              "peer", kPeer, "persistent-keepalive", "25", "peer", kPeer,
                              "persistent-keepalive", "off"}));
        // Polling stops at the first reply with a handshake, so the handshake query is the final
        // run.
        QCOMPARE(runner_->runs.last().arguments,
                 QStringList({"show", "norvane", "latest-handshakes"}));
        QCOMPARE(tunnel_->footprint().interfaceIndex, 7);
        QVERIFY(tunnel_->isUp());
        QCOMPARE(awaitTask(tunnel_->lastHandshake()), 1797230158);
    }

    // With fwmark 51820 and nft present, a failed up has both policy rules and nft tables to undo.
    void silentServerFailsTheUpAndLeavesNothing() {
        makeTunnel(kToolsWithNft);
        serveUp(kNoHandshake, "51820");
        const auto serve = runner_->onRun;
        runner_->onRun = [&](const RecordingCommandRunner::Run& run) {
            serve(run);
            // Each of wg-quick's policy rules is there once: the second deletion fails.
            if (run.program == "/usr/sbin/ip" && runner_->answers.isEmpty())
                runner_->answers = {{0, "", ""}, {2, "", ""}};
        };
        bool typedError = false;
        // The catch confirms the exception's type and rethrows, so failureOf still sees the
        // message.
        const QString error = failureOf([&]() -> QCoro::Task<> {
            try {
                co_await up(typed(kSampleTunnelConfig));
            } catch (const NoAnswerError&) {
                typedError = true;
                throw;
            }
        });
        QCOMPARE(error, QStringLiteral("Exception: No answer from the server at 192.0.2.10:51820 "
                                       "within 100 milliseconds"));
        QVERIFY(typedError);
        const QList<QStringList> runs = runner_->argumentLists();
        QVERIFY(anyRun(runs, kDown));
        // Each removal must appear exactly as listed; the loop names the missing one on failure.
        for (const QStringList& removal : QList<QStringList>{
                 {"-4", "rule", "delete", "table", "51820"},
                 {"-6", "rule", "delete", "table", "main", "suppress_prefixlength", "0"},
                 {"delete", "table", "ip", "wg-quick-norvane"},
                 {"delete", "table", "ip6", "wg-quick-norvane"}}) {
            QVERIFY2(runs.contains(removal), qPrintable(removal.join(' ')));
        }
        QVERIFY(!tunnel_->isUp());
        // A failed up leaves a default Footprint, so a later down has nothing to remove.
        QCOMPARE(tunnel_->footprint(), WgQuickTunnel::Footprint());
    }

    void downAfterADropRemovesWhatWgQuickLeft() {
        makeTunnel(kToolsWithNft);
        serveUp(kHandshake, "51820");
        awaitTask(up(typed(kSampleTunnelConfig)));
        // With the index back at 0, the tunnel must skip `wg-quick down` and remove the leftovers
        // itself.
        interfaceIndex_ = 0;  // the interface was deleted from outside
        runner_->runs.clear();
        runner_->onRun = nullptr;
        // Every run now fails with status 2, and down is still expected to finish and attempt each
        // removal.
        runner_->fallback = {2, "", "RTNETLINK answers: No such file or directory"};
        awaitTask(tunnel_->down());
        const QList<QStringList> runs = runner_->argumentLists();
        QVERIFY(!anyRun(runs, kDown));
        QVERIFY(runs.contains(QStringList({"-4", "rule", "delete", "table", "51820"})));
        QVERIFY(runs.contains(QStringList({"-6", "rule", "delete", "table", "51820"})));
        QVERIFY(runs.contains(QStringList({"delete", "table", "ip", "wg-quick-norvane"})));
    }

    void whatIsNotOursIsLeftAlone_data() {
        QTest::addColumn<int>("before");      // the index of an interface of our name before up
        QTest::addColumn<QString>("table");   // one of wg-quick's tables that exists before up
        QTest::addColumn<int>("replacedBy");  // after our up, someone else's interface's index
        QTest::newRow("an interface of our name") << 5 << "" << 0;
        QTest::newRow("wg-quick's IPv4 table") << 0 << "ip" << 0;
        QTest::newRow("wg-quick's IPv6 table") << 0 << "ip6" << 0;
        QTest::newRow("our interface replaced by another of its name") << 0 << "" << 8;
    }
    // The first three rows must be refused during the checks before up; only the last row reaches
    // down.
    void whatIsNotOursIsLeftAlone() {
        QFETCH(int, before);
        QFETCH(QString, table);
        QFETCH(int, replacedBy);
        // resolvectl is absent, so DNS goes through resolvconf and therefore through wg-quick's
        // file.
        makeTunnel({"/usr/bin/env", "/usr/bin/wg-quick", "/usr/bin/wg", "/usr/sbin/ip",
                    "/usr/sbin/nft", "", "/usr/sbin/resolvconf"});
        interfaceIndex_ = before;
        serveUp(kHandshake, "51820");
        const auto serve = runner_->onRun;
        runner_->onRun = [&](const RecordingCommandRunner::Run& run) {
            serve(run);
            // A match marks that table as pre-existing; with an empty `table` no real query
            // matches, so no table exists.
            if (run.arguments == QStringList{"list", "table", table, "wg-quick-norvane"})
                runner_->answers = {{0, "table " + table + " wg-quick-norvane {\n}\n", ""}};
        };
        const wireguard::TunnelConfig config = withInterfaceLine("DNS = 198.51.100.53\n");
        // A refusal must come after the list-table queries only, with nothing created or changed.
        if (before != 0 || !table.isEmpty()) {
            QCOMPARE(failureOf([&] { return up(config); }),
                     QStringLiteral("Exception: The VPN interface is in use by another program; "
                                    "nothing was changed"));
            for (const QStringList& run : runner_->argumentLists()) {
                QVERIFY2(run.mid(0, 2) == QStringList({"list", "table"}),
                         qPrintable(run.join(' ')));
            }
            return;
        }
        awaitTask(up(config));
        // An index of 8 differs from the 7 the tunnel recorded, so the interface under our name is
        // someone else's.
        interfaceIndex_ = replacedBy;
        runner_->runs.clear();
        awaitTask(tunnel_->down());
        // Only our routing table's rules go; the name's interface, tables and DNS are theirs.
        for (const QStringList& run : runner_->argumentLists()) {
            QVERIFY2(run.contains("rule") && run.contains("delete"), qPrintable(run.join(' ')));
        }
    }

    void dnsWithNoWayToApplyItIsRefused() {
        // The default tools have neither DNS tool, so the tunnel refuses before any command runs.
        QVERIFY(failureOf([&] { return up(withInterfaceLine("DNS = 198.51.100.53\n")); })
                    .startsWith("Exception: The tunnel configuration sets DNS servers, but this "
                                "system has neither systemd-resolved nor resolvconf"));
        QVERIFY(runner_->runs.isEmpty());
    }

    void dnsServers_data() {
        QTest::addColumn<QString>("resolvectl");
        QTest::addColumn<QString>("resolvconf");
        QTest::addColumn<bool>("dnsLineForWgQuick");
        QTest::addColumn<QList<QStringList>>("resolvectlRuns");
        // With resolvectl present, DNS is removed from wg-quick's file and set on the link
        // instead; the non-address entry becomes a search domain after "~.", and the link becomes
        // the default route.
        QTest::newRow("systemd-resolved: on the tunnel's link, for every name")
            << "/usr/bin/resolvectl"
            << "/usr/sbin/resolvconf" << false
            << QList<QStringList>{{"dns", "norvane", "198.51.100.53"},
                                  {"domain", "norvane", "~.", "corp.example"},
                                  {"default-route", "norvane", "yes"}};
        // With only resolvconf, the DNS line stays in the file for wg-quick and the footprint
        // records it.
        QTest::newRow("resolvconf: wg-quick's own way")
            << ""
            << "/usr/sbin/resolvconf" << true << QList<QStringList>{};
    }
    void dnsServers() {
        QFETCH(QString, resolvectl);
        QFETCH(QString, resolvconf);
        QFETCH(bool, dnsLineForWgQuick);
        QFETCH(QList<QStringList>, resolvectlRuns);
        makeTunnel({"/usr/bin/env", "/usr/bin/wg-quick", "/usr/bin/wg", "/usr/sbin/ip", "",
                    resolvectl, resolvconf});
        serveUp(kHandshake);
        const auto serve = runner_->onRun;
        QString upConfig;
        runner_->onRun = [&](const RecordingCommandRunner::Run& run) {
            if (run.arguments.mid(0, 3) == kUp) {
                QFile file(run.arguments.value(3));
                if (file.open(QIODevice::ReadOnly)) upConfig = QString::fromUtf8(file.readAll());
            }
            serve(run);
        };
        awaitTask(up(withInterfaceLine("DNS = 198.51.100.53, corp.example\n")));
        QCOMPARE(upConfig.contains("DNS ="), dnsLineForWgQuick);
        QList<QStringList> seen;
        for (const auto& run : runner_->runs) {
            // In the resolvconf row the resolvectl path is empty, so no run matches and `seen`
            // stays empty.
            if (run.program == resolvectl) seen.append(run.arguments);
        }
        QCOMPARE(seen, resolvectlRuns);
        QCOMPARE(tunnel_->footprint().usedResolvconf, dnsLineForWgQuick);
    }

    void failedUpSaysAFixedText() {
        // The fallback answers every run with a failure and raw wg-quick output; the error must
        // not pass that text on.
        runner_->fallback = {1, "",
                             "[#] ip link add norvane type wireguard\nRTNETLINK answers: "
                             "Operation not permitted\n"};
        QCOMPARE(failureOf([&] { return up(typed(kSampleTunnelConfig)); }),
                 QStringLiteral("Exception: The tunnel could not be brought up"));
        // The config file is removed even after a failed up.
        QVERIFY(!QFileInfo::exists(runner_->runs.first().arguments.value(3)));
    }

    void adoptedTunnelComesDownFromABareFile() {
        makeTunnel(kToolsWithNft);
        interfaceIndex_ = 7;
        // Takes over a running tunnel without calling up: index 7, the same 51820 that the rule
        // deletion names, and no resolvconf.
        tunnel_->adopt({7, "51820", false});
        QVERIFY(tunnel_->isUp());
        QString downFile;
        runner_->onRun = [&](const RecordingCommandRunner::Run& run) {
            if (run.arguments.mid(0, 3) == kDown) {
                QFile file(run.arguments.value(3));
                if (file.open(QIODevice::ReadOnly)) downFile = QString::fromUtf8(file.readAll());
                interfaceIndex_ = 0;
            }
            // Every ip run fails with status 2, and down must still complete.
            if (run.program == "/usr/sbin/ip") runner_->answers = {{2, "", ""}};
        };
        awaitTask(tunnel_->down());
        // With no config kept, down hands wg-quick a file that holds only the section header.
        QCOMPARE(downFile, QStringLiteral("[Interface]\n"));
        QVERIFY(runner_->argumentLists().contains(
            QStringList({"-4", "rule", "delete", "table", "51820"})));
    }
};

// Runs the tests under a non-GUI application, which the coroutines and the runner need.
QTEST_GUILESS_MAIN(WgQuickTunnelTest)
#include "tst_wg_quick_tunnel.moc"
