// The helper's kill switch: the nft scripts it writes from a tunnel, and what it runs when the
// tunnel it watches goes stale and when it is released, against a recording runner.
#include "core/errors.h"
#include "helper/guard_script.h"
#include "helper/nft_kill_switch_keeper.h"
#include "support/await_task.h"

#include <QDateTime>
#include <QNetworkInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include <functional>

#include <unistd.h>

using namespace norvane;
using namespace norvane::test;
using namespace std::chrono_literals;

namespace {

// The three addresses are used in this order: the guard rows look for accept rules of the first
// and last, and the release test expects one NorvaneAllow_ rule per entry, in the same order.
const QStringList kAllowList{"203.0.113.7", "203.0.113.8", "203.0.113.9"};

// Each endpoint is paired with port 51820 at the same position, on an interface named "norvane"
// with index 7. A string that does not parse gives a null QHostAddress, which the "null endpoint"
// row relies on.
GuardedTunnel tunnel(QStringList endpoints, bool full = true) {
    GuardedTunnel value;
    value.interfaceName = QStringLiteral("norvane");
    value.interfaceIndex = 7;
    value.fullTunnel = full;
    // Endpoints and ports grow together, so both lists have the same length; the "endpoint without
    // port" row clears the ports to break exactly that.
    for (const QString& endpoint : endpoints) {
        value.endpoints.append(QHostAddress(endpoint));
        value.endpointPorts.append(51820);
    }
    return value;
}

// Records every run and answers from `answer` (exit 0 and nothing by default).
class RecordingToolRunner : public CommandRunner {
public:
    struct Run {
        QString program;
        QStringList arguments;
        // The script of an nft run that applies one.
        QString script() const { return arguments.value(0); }
    };
    // The run is appended before the answer is chosen, so `runs.last()` is the run being answered.
    QCoro::Task<CommandResult> run(QString program, QStringList arguments) override {
        runs.append({program, arguments});
        co_return answer ? answer(runs.last()) : CommandResult{};
    }
    // Matches the exact program path and keeps the order of the runs, which is how the tests tell
    // nft runs from wg runs.
    QList<Run> runsOf(const QString& program) const {
        QList<Run> found;
        for (const Run& run : runs) {
            if (run.program == program) found.append(run);
        }
        return found;
    }
    // Public so a test can clear it between phases and index the runs made after that.
    QList<Run> runs;
    std::function<CommandResult(const Run&)> answer;
};

// Passed to the keeper as its tool paths, so every run it makes can be matched against these two
// strings.
const QString kNft = QStringLiteral("/usr/sbin/nft");
const QString kWg = QStringLiteral("/usr/bin/wg");

// A watched tunnel on loopback: an interface that is there and up on every machine.
GuardedTunnel loopbackTunnel() {
    GuardedTunnel value;
    value.interfaceName = QStringLiteral("lo");
    // The real index of loopback on this machine; the vanished-interface test swaps in a name that
    // does not exist, with index 0.
    value.interfaceIndex = QNetworkInterface::interfaceIndexFromName(value.interfaceName);
    value.fullTunnel = true;
    value.endpoints = {QHostAddress(QStringLiteral("192.0.2.10"))};
    value.endpointPorts = {51820};
    return value;
}

// A tab-separated line of a peer key and a handshake time in seconds since the epoch; 0 is read as
// a peer that never answered.
CommandResult handshakeAt(qint64 seconds) {
    return {0, QStringLiteral("cGVlcmtleQ==\t%1\n").arg(seconds), QString()};
}

}  // namespace

class KillSwitchKeeperTest : public QObject {
    Q_OBJECT

private slots:
    // Each row gives a tunnel, an allow list, fragments the script must contain and fragments it
    // must not.
    void guardScript_data() {
        QTest::addColumn<GuardedTunnel>("tunnel");
        QTest::addColumn<QStringList>("allowList");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");

        const QStringList always{
            "table inet norvane_guard {}\ndelete table inet norvane_guard\ntable inet "
            "norvane_guard {",
            "chain output {\n\t\ttype filter hook output priority filter; policy drop;",
            "chain forward {\n\t\ttype filter hook forward priority filter; policy drop;",
            "oifname \"lo\" accept",
            "oifname \"norvane\" accept",
            "ip daddr 169.254.0.0/16 accept",
            "ip6 daddr fe80::/10 accept",
            "ip daddr 192.168.1.0/24 accept",
            "ip6 daddr 2001:db8:9::/64 accept",
            "udp sport 68 udp dport 67 accept",
            "icmpv6 type { nd-router-solicit, nd-neighbor-solicit, nd-neighbor-advert"};
        // Flows opened in clear before the tunnel must not keep leaking.
        const QStringList never{"ct state", "policy accept"};

        // An IPv4 endpoint is allowed only on its UDP port, while allow-list entries are accepted
        // for any traffic.
        QTest::newRow("IPv4 endpoint, allow list")
            << tunnel({"192.0.2.10"}) << kAllowList
            << always + QStringList{"ip daddr 192.0.2.10 udp dport 51820 accept",
                                    "ip daddr 203.0.113.7 accept", "ip daddr 203.0.113.9 accept"}
            << never;
        // The endpoint is written in compressed form, so 2001:db8:0:0::10 must appear as
        // 2001:db8::10.
        QTest::newRow("IPv6 endpoint")
            << tunnel({"2001:db8:0:0::10"}) << kAllowList
            << always + QStringList{"ip6 daddr 2001:db8::10 udp dport 51820 accept"} << never;
        // An IPv4-mapped endpoint becomes a plain `ip` rule and the scope id is dropped, so
        // neither "::ffff:" nor "%" may appear.
        QTest::newRow("IPv4-mapped and scoped endpoints")
            << tunnel({"::ffff:192.0.2.11", "fe80::1%1"}) << kAllowList
            << always + QStringList{"ip daddr 192.0.2.11 udp dport 51820 accept",
                                    "ip6 daddr fe80::1 udp dport 51820 accept"}
            << never + QStringList{"::ffff:", "%"};
        // With no allow list, nothing from the 203.0.113 range may be in the script.
        QTest::newRow("empty allow list") << tunnel({"192.0.2.10"}) << QStringList() << always
                                          << never + QStringList{"203.0.113"};
    }

    // Both chains carry the same rules, and the script parses in nft (checked, never committed,
    // in a network namespace of its own).
    void guardScript() {
        QFETCH(GuardedTunnel, tunnel);
        QFETCH(QStringList, allowList);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        // The link-local entry repeats a subnet the script already accepts; the count below shows
        // it is not added a second time.
        const QList<guard::Subnet> attached{
            {QHostAddress(QStringLiteral("192.168.1.77")), 24},  // host bits cleared
            {QHostAddress(QStringLiteral("2001:db8:9::5")), 64},
            {QHostAddress(QStringLiteral("169.254.0.0")), 16}};  // not twice
        const QString script = QString::fromLatin1(guard::guardScript(tunnel, allowList, attached));
        for (const QString& fragment : present) {
            QVERIFY2(script.contains(fragment), qPrintable(fragment + "\n---\n" + script));
        }
        for (const QString& fragment : absent) {
            QVERIFY2(!script.contains(fragment), qPrintable(fragment + "\n---\n" + script));
        }
        // Two matches means one per chain, output and forward, and none for the repeated attached
        // subnet.
        QCOMPARE(script.count(QStringLiteral("ip daddr 169.254.0.0/16 accept")), 2);
        // Cuts out each chain's body up to its first closing brace.
        const QString output =
            script.section(QStringLiteral("chain output {"), 1).section('}', 0, 0);
        const QString forward =
            script.section(QStringLiteral("chain forward {"), 1).section('}', 0, 0);
        // Dropping the first two lines skips the rest of the brace line and the `type ... hook`
        // line, which is the only line that differs between the chains; the rules after it must
        // match.
        QCOMPARE(output.section('\n', 2), forward.section('\n', 2));
        nftAccepts(guard::commandLine(script.toLatin1()));
    }

    void ruleScriptAddsAllowRulesThenTheBlockRule() {
        // `insert` places a rule at the head of its chain and `add` appends one, so the allow
        // rules must all be written before the block rule for the drop to come after them.
        const QString script = QString::fromLatin1(guard::ruleScript(kAllowList));
        const qsizetype allow = script.lastIndexOf(QStringLiteral(
            "insert rule inet norvane_killswitch forward ip daddr 203.0.113.9 accept "
            "comment \"NorvaneAllow_203.0.113.9\""));
        const qsizetype block = script.indexOf(
            QStringLiteral("add rule inet norvane_killswitch output oifname != \"lo\" drop "
                           "comment \"NorvaneKillSwitch\""));
        QVERIFY2(allow > 0 && block > allow, qPrintable(script));
        // The block rule's comment appears once in each of the two chains.
        QCOMPARE(script.count(QStringLiteral("NorvaneKillSwitch")), 2);
        nftAccepts(guard::commandLine(script.toLatin1()));
    }

    // Each row breaks one rule of the form. A quote could smuggle nft syntax into the script, 17
    // characters is over the Linux limit of 15 for an interface name, an endpoint may lack its
    // port, and an allow entry may be more than an IPv4 address.
    void refusesWhatIsNotOfItsForm_data() {
        QTest::addColumn<GuardedTunnel>("tunnel");
        QTest::addColumn<QStringList>("allowList");
        GuardedTunnel quote = tunnel({"192.0.2.10"});
        quote.interfaceName = QStringLiteral("wg\" accept; #");
        GuardedTunnel longName = tunnel({"192.0.2.10"});
        longName.interfaceName = QStringLiteral("a-name-too-long-x");
        GuardedTunnel noPort = tunnel({"192.0.2.10"});
        noPort.endpointPorts.clear();
        GuardedTunnel nullEndpoint = tunnel({"not an address"});
        QTest::newRow("quote in the interface") << quote << kAllowList;
        QTest::newRow("interface name of 17") << longName << kAllowList;
        QTest::newRow("endpoint without port") << noPort << kAllowList;
        QTest::newRow("null endpoint") << nullEndpoint << kAllowList;
        QTest::newRow("allow list entry not IPv4")
            << tunnel({"192.0.2.10"}) << QStringList{"203.0.113.7 accept; flush ruleset"};
    }

    void refusesWhatIsNotOfItsForm() {
        QFETCH(GuardedTunnel, tunnel);
        QFETCH(QStringList, allowList);
        // No attached subnets are given, so the throw can only come from the tunnel or the allow
        // list.
        QVERIFY_THROWS_EXCEPTION(Error, guard::guardScript(tunnel, allowList, {}));
    }

    // With no handshake for longer than the reject-after time the drop is told at once and the
    // rules go in, in one transaction; release then deletes the block rule first.
    void staleHandshakeEngagesAndReleaseClears() {
        RecordingToolRunner runner;
        // wg always reports a handshake time of 0, nft `-j` runs get the listing below, and every
        // other run succeeds with no output.
        runner.answer = [](const RecordingToolRunner::Run& run) -> CommandResult {
            if (run.program == kWg) return handshakeAt(0);  // never answered
            if (run.arguments.value(0) == QLatin1String("-j")) {
                return {0, QString::fromLatin1(listing()), QString()};
            }
            return {};
        };
        NftKillSwitchKeeper keeper(runner, {kNft, kWg}, kAllowList, {10ms, 100ms, 0ms});
        // `dropped` and `engagedChanged` are spied separately because the test checks when each is
        // emitted.
        QSignalSpy dropped(&keeper, &KillSwitchKeeper::dropped);
        QSignalSpy engaged(&keeper, &KillSwitchKeeper::engagedChanged);
        const qint64 start = QDateTime::currentMSecsSinceEpoch();
        awaitTask(keeper.tunnelUp(loopbackTunnel()));
        // The tunnel is full, so the first nft run puts the guard's drop policy in place before
        // any watching starts.
        QCOMPARE(runner.runsOf(kNft).size(), 1);  // the guard
        QVERIFY(runner.runs.first().script().contains("policy drop"));

        // Waits for the first `engagedChanged` signal, which the keeper emits when it engages.
        QVERIFY(engaged.wait());
        QCOMPARE(dropped.size(), 1);
        // Engaging must not come before the 100ms given to the keeper above has passed.
        QVERIFY(QDateTime::currentMSecsSinceEpoch() - start >= 100);
        QCOMPARE(engaged.first().first().toBool(), true);
        QVERIFY(keeper.engaged() && !keeper.watching());
        QCOMPARE(runner.runs.last().script(), guard::commandLine(guard::ruleScript(kAllowList)));

        // Clearing the runs leaves only release's own: the listing at index 0, then the rule
        // deletions.
        runner.runs.clear();
        const QList<RuleOutcome> outcomes = awaitTask(keeper.release());
        QStringList names;
        for (const RuleOutcome& outcome : outcomes) names.append(outcome.rule);
        QCOMPARE(names, (QStringList{"NorvaneKillSwitch", "NorvaneAllow_203.0.113.7",
                                     "NorvaneAllow_203.0.113.8", "NorvaneAllow_203.0.113.9"}));
        QCOMPARE(outcomes.last().exitCode, 1);  // not in the listing
        const QList<RecordingToolRunner::Run> nft = runner.runsOf(kNft);
        // Handles 4 and 5 are the block rule's entries in the listing, deleted in a single nft run
        // joined by " ; ".
        QCOMPARE(nft.at(1).script(),
                 QStringLiteral("delete rule inet norvane_killswitch output handle 4 ; "
                                "delete rule inet norvane_killswitch forward handle 5"));
        // Someone else's rule keeps the table; the guard, there, goes.
        QCOMPARE(nft.last().script(), QStringLiteral("delete table inet norvane_guard"));
        QVERIFY(!keeper.engaged());
        QCOMPARE(engaged.last().first().toBool(), false);
    }

    // Handshakes newer than the reject-after time keep the tunnel watched, poll after poll.
    void freshHandshakesKeepWatching() {
        RecordingToolRunner runner;
        runner.answer = [](const RecordingToolRunner::Run& run) -> CommandResult {
            // The handshake is always "now". It is reported in whole seconds, so the 1500ms given
            // to the keeper stays above any rounding.
            if (run.program == kWg) return handshakeAt(QDateTime::currentSecsSinceEpoch());
            return {};
        };
        NftKillSwitchKeeper keeper(runner, {kNft, kWg}, kAllowList, {10ms, 1500ms, 0ms});
        QSignalSpy dropped(&keeper, &KillSwitchKeeper::dropped);
        GuardedTunnel split = loopbackTunnel();
        // A split tunnel gets no guard.
        split.fullTunnel = false;
        awaitTask(keeper.tunnelUp(split));
        QVERIFY(
            !runner.runs.first().script().contains("policy drop"));  // no guard, only its removal
        // With 10ms given as the first setting, more than 200 wg runs show the keeper polling
        // again and again without ever engaging.
        QTRY_VERIFY_WITH_TIMEOUT(runner.runsOf(kWg).size() > 200, 20'000);
        QVERIFY(dropped.isEmpty() && keeper.watching());
    }

    // A link event on a tunnel whose interface is gone engages without waiting for a poll.
    void vanishedInterfaceEngagesAtTheLinkEvent() {
        RecordingToolRunner runner;
        runner.answer = [](const RecordingToolRunner::Run& run) -> CommandResult {
            if (run.program == kWg) return handshakeAt(QDateTime::currentSecsSinceEpoch());
            return {};
        };
        // Hour-long settings rule out a poll or a stale handshake engaging the keeper during the
        // test, so only the link event can.
        NftKillSwitchKeeper keeper(runner, {kNft, kWg}, kAllowList, {1h, 1h, 0ms});
        GuardedTunnel gone = loopbackTunnel();
        gone.interfaceName = QStringLiteral("nvgone0");
        gone.interfaceIndex = 0;
        awaitTask(keeper.tunnelUp(gone));
        QVERIFY(keeper.watching());
        // Called directly to stand for a link-change notification.
        keeper.linksChanged();
        QTRY_VERIFY(keeper.engaged());
        // Engaging at a link event applies the same rule script as engaging after a stale
        // handshake.
        QCOMPARE(runner.runs.last().script(), guard::commandLine(guard::ruleScript(kAllowList)));
    }

private:
    // Rule handles as nft lists them: the block rule in both chains, one allow rule, and a rule
    // of someone else's.
    static QByteArray listing() {
        return R"({"nftables": [{"table": {"family": "inet", "name": "norvane_killswitch"}},
            {"rule": {"chain": "output", "handle": 4, "comment": "NorvaneKillSwitch"}},
            {"rule": {"chain": "forward", "handle": 5, "comment": "NorvaneKillSwitch"}},
            {"rule": {"chain": "output", "handle": 2, "comment": "NorvaneAllow_203.0.113.7"}},
            {"rule": {"chain": "output", "handle": 9, "comment": "theirs"}}]})";
    }

    // nft's own check of a script as it is run, in a network namespace of its own; skipped without
    // root.
    static void nftAccepts(const QString& commandLine) {
        const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
        // Without root, unshare or nft the check returns quietly, and the test passes without
        // nft's verdict.
        if (geteuid() != 0 || unshare.isEmpty() || !QFile::exists(kNft)) return;
        QProcess nft;
        nft.setProcessChannelMode(QProcess::MergedChannels);
        // `--net` gives nft an empty network namespace, so `-c` only checks the script and never
        // touches the host's ruleset. The whole command line is passed as one argument.
        nft.start(unshare, {"--net", kNft, "-c", commandLine});
        QVERIFY(nft.waitForFinished(30'000));
        // MergedChannels puts nft's errors in the same output, so a failure prints nft's reason.
        QVERIFY2(nft.exitCode() == 0, nft.readAll().constData());
    }
};

// Lets GuardedTunnel be used as a QTest data column and fetched with QFETCH.
Q_DECLARE_METATYPE(norvane::GuardedTunnel)

QTEST_GUILESS_MAIN(KillSwitchKeeperTest)
#include "tst_kill_switch_keeper.moc"
