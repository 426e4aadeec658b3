// The rule tools' command lines and the checks that keep outside text off them.
#include "core/errors.h"
#include "helper/nft_rule_tool.h"
#include "support/fakes/recording_command_runner.h"
#include "platform/rule_tool.h"
#include "platform/windows/netsh_rule_tool.h"
#include "support/await_task.h"
#include "support/fakes/recording_command_runner.h"

#include <QTest>

using namespace norvane;
using namespace norvane::test;

// Registers CommandResult so it can serve as a data column in the QTest rows below.
Q_DECLARE_METATYPE(norvane::CommandResult)

namespace {
// Every NftRuleTool here gets this path, and the tests check that the runner was started with
// exactly this program.
const QString kNft = QStringLiteral("/usr/sbin/nft");
// The prefix of every nft addition: the table and both chains are added first with an accept
// policy, so each addition carries everything it needs in one run.
const QStringList kEnsureChains{"add",
                                "table",
                                "inet",
                                "norvane_killswitch",
                                ";",
                                "add",
                                "chain",
                                "inet",
                                "norvane_killswitch",
                                "output",
                                "{ type filter hook output priority 0 ; policy accept ; }",
                                ";",
                                "add",
                                "chain",
                                "inet",
                                "norvane_killswitch",
                                "forward",
                                "{ type filter hook forward priority 0 ; policy accept ; }",
                                ";"};
// The JSON listing that deleteRule and presentRules run first; -j asks nft for JSON output.
const QStringList kListing{"-j", "list", "table", "inet", "norvane_killswitch"};

// nft's JSON listing of the table with rules (handle, comment), each in both chains (the forward
// chain's handle 100 above).
QString listing(const QList<QPair<int, QString>>& rules) {
    // Entries that are not rules, a metainfo and a chain, come before the rules.
    QString json = QStringLiteral(
        "{\"nftables\": [{\"metainfo\": {\"version\": \"1.0.6\"}}, {\"chain\": {\"family\": "
        "\"inet\", \"table\": \"norvane_killswitch\", \"name\": \"output\", \"handle\": 1}}");
    // Each rule appears once per chain, and the forward copy's handle is 100 higher: handle 4
    // gives 4 in output and 104 in forward.
    for (const char* chain : {"output", "forward"}) {
        for (const auto& [handle, comment] : rules) {
            json += QStringLiteral(
                        ", {\"rule\": {\"family\": \"inet\", \"table\": "
                        "\"norvane_killswitch\", \"chain\": \"%1\", \"handle\": %2, "
                        "\"comment\": \"%3\", \"expr\": []}}")
                        .arg(QLatin1String(chain))
                        .arg(handle + (qstrcmp(chain, "forward") == 0 ? 100 : 0))
                        .arg(comment);
        }
    }
    return json + QStringLiteral("]}\n");
}

}  // namespace

class RuleToolsTest : public QObject {
    Q_OBJECT

private:
    // Made afresh for each test; every tool under test runs its commands through it.
    std::unique_ptr<RecordingCommandRunner> runner_;

private slots:
    // A new runner for each test, so recorded runs and queued answers never carry over.
    void init() { runner_ = std::make_unique<RecordingCommandRunner>(); }

    void ipv4Addresses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "192.0.2.10" << true;
        QTest::newRow("bounds") << "0.0.0.0" << true;
        QTest::newRow("all 255") << "255.255.255.255" << true;
        QTest::newRow("octet above 255") << "192.0.2.256" << false;
        // A leading zero in an octet is refused, although 0 on its own is accepted.
        QTest::newRow("leading zero") << "192.0.2.010" << false;
        QTest::newRow("three parts") << "192.0.2" << false;
        QTest::newRow("five parts") << "192.0.2.1.5" << false;
        QTest::newRow("prefix length") << "192.0.2.0/24" << false;
        // Anything beyond the four dotted numbers, an operator, a space or a trailing newline,
        // makes the text invalid.
        QTest::newRow("shell operator") << "192.0.2.1&calc" << false;
        QTest::newRow("space") << "192.0.2.1 dir=in" << false;
        QTest::newRow("trailing newline") << "192.0.2.1\n" << false;
        QTest::newRow("IPv6") << "2001:db8::1" << false;
        QTest::newRow("host name") << "vpn.example" << false;
        QTest::newRow("empty") << "" << false;
        // A digit outside ASCII in the last octet is refused.
        QTest::newRow("non-ASCII digits") << QString::fromUtf8("192.0.2.\xd9\xa1") << false;
    }
    void ipv4Addresses() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(isIpv4Address(text), valid);
    }

    void netshRefusesOutsideText_data() {
        QTest::addColumn<QString>("operation");
        QTest::addColumn<QString>("value");
        QTest::newRow("allow: command separator") << "allow"
                                                  << "192.0.2.1&del x";
        QTest::newRow("allow: extra netsh argument") << "allow"
                                                     << "192.0.2.1 action=block";
        QTest::newRow("allow: not an address") << "allow"
                                               << "any";
        QTest::newRow("delete: foreign rule") << "delete"
                                              << "Remote Desktop";
        QTest::newRow("delete: wildcard") << "delete"
                                          << "all";
        // Allow names must be exactly NorvaneAllow_ plus a valid address, and the block name
        // exactly NorvaneKillSwitch, with nothing added.
        QTest::newRow("delete: allow name with junk") << "delete"
                                                      << "NorvaneAllow_1.2.3.4|x";
        QTest::newRow("delete: block name with suffix") << "delete"
                                                        << "NorvaneKillSwitch2";
    }
    void netshRefusesOutsideText() {
        QFETCH(QString, operation);
        QFETCH(QString, value);
        NetshRuleTool tool(*runner_, "C:\\Windows\\System32\\cmd.exe");
        // The text failureOf returns for each refused call must start with Exception: Not.
        const QString error = failureOf([&] {
            return operation == "allow" ? tool.addAllowRule(value) : tool.deleteRule(value);
        });
        QVERIFY2(error.startsWith("Exception: Not "), qPrintable(error));
        // The refusal comes before any command is run.
        QVERIFY(runner_->runs.isEmpty());
    }

    // Both programs by full path from the system directory: a bare "netsh" would be looked up in
    // the working directory first.
    void netshRunsFromTheSystemDirectory_data() {
        QTest::addColumn<QString>("systemDirectory");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "C:\\Windows\\System32"
                               << "C:\\Windows\\System32";
        QTest::newRow("trailing backslash") << "C:\\Windows\\System32\\"
                                            << "C:\\Windows\\System32";
        // The runner quotes it on the command line; here it stays one argument.
        QTest::newRow("space in the path") << "D:\\Win Dir\\System32"
                                           << "D:\\Win Dir\\System32";
    }
    void netshRunsFromTheSystemDirectory() {
        QFETCH(QString, systemDirectory);
        QFETCH(QString, expected);
        // commandShellIn builds the cmd.exe path from the system directory, dropping a trailing
        // backslash as the second row shows.
        NetshRuleTool tool(*runner_, NetshRuleTool::commandShellIn(systemDirectory));
        // A nonzero exit with netsh's message comes back unchanged from deleteRule instead of
        // being thrown.
        const CommandResult answer{1, "No rules match the specified criteria.", ""};
        runner_->answers = {answer};
        const CommandResult result = awaitTask(tool.deleteRule("NorvaneAllow_192.0.2.12"));
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.standardOutput, answer.standardOutput);
        awaitTask(tool.addAllowRule("192.0.2.10"));
        QCOMPARE(runner_->runs.size(), 2);
        // The runner starts cmd.exe, which gets /c and netsh's full path as its first two
        // arguments.
        QCOMPARE(runner_->runs.first().program, expected + "\\cmd.exe");
        const QString netsh = expected + "\\netsh.exe";
        // An allow rule is named NorvaneAllow_ plus the address and allows outbound traffic of any
        // protocol to that one remote address.
        QCOMPARE(runner_->argumentLists(),
                 QList<QStringList>({{"/c", netsh, "advfirewall", "firewall", "delete", "rule",
                                      "name=NorvaneAllow_192.0.2.12"},
                                     {"/c", netsh, "advfirewall", "firewall", "add", "rule",
                                      "name=NorvaneAllow_192.0.2.10", "dir=out", "action=allow",
                                      "protocol=any", "remoteip=192.0.2.10", "enable=yes"}}));
    }

    // Each addition is one nft run: the chains ensured, then the same rule for the output and
    // forward chains, joined by a semicolon.
    void nftAdditionsCoverOutputAndForwarding() {
        NftRuleTool tool(*runner_, kNft);
        awaitTask(tool.addAllowRule("192.0.2.11"));
        awaitTask(tool.addBlockRule());
        const auto inBothChains = [](const QString& verb, const QStringList& rule) {
            return kEnsureChains +
                   QStringList{verb, "rule", "inet", "norvane_killswitch", "output"} + rule +
                   QStringList{";", verb, "rule", "inet", "norvane_killswitch", "forward"} + rule;
        };
        // Allow rules are inserted at the start of the chain, so they come before the block rule,
        // which is added at its end.
        const QStringList allow = inBothChains(
            "insert",
            {"ip", "daddr", "192.0.2.11", "accept", "comment", "\"NorvaneAllow_192.0.2.11\""});
        // The block rule drops traffic leaving through any interface other than lo; the rule name
        // goes in the comment, in quotes.
        const QStringList block = inBothChains(
            "add", {"oifname", "!=", "\"lo\"", "drop", "comment", "\"NorvaneKillSwitch\""});
        QCOMPARE(runner_->argumentLists(), QList<QStringList>({allow, block}));
        QCOMPARE(runner_->runs.first().program, kNft);
    }

    void nftDeletion_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("handles");
        QTest::addColumn<bool>("tableGoes");
        QTest::newRow("every rule of that name")
            << "NorvaneKillSwitch" << QStringList{"5", "9"} << false;
        // When the rule deleted is the only one listed, the table is deleted in the same run.
        QTest::newRow("the last rule takes the table along")
            << "NorvaneAllow_192.0.2.10" << QStringList{"4"} << true;
    }
    void nftDeletion() {
        QFETCH(QString, name);
        QFETCH(QStringList, handles);
        QFETCH(bool, tableGoes);
        QList<QPair<int, QString>> rules{{4, "NorvaneAllow_192.0.2.10"}};
        // Rule 4 is always listed; the first row adds two rules with the kill-switch name, and
        // both must go.
        if (!tableGoes) rules += {{5, "NorvaneKillSwitch"}, {9, "NorvaneKillSwitch"}};
        // Two answers: the listing, then the deletion's success.
        runner_->answers = {{0, listing(rules), ""}, {0, "", ""}};
        NftRuleTool tool(*runner_, kNft);
        QCOMPARE(awaitTask(tool.deleteRule(name)).exitCode, 0);

        QStringList deletion;
        // Every matching handle in output, then in forward at 100 higher, all joined by semicolons
        // into a single command.
        for (const QString chain : {"output", "forward"}) {
            for (const QString& handle : handles) {
                if (!deletion.isEmpty()) deletion << ";";
                const int number = handle.toInt() + (chain == "forward" ? 100 : 0);
                deletion << "delete"
                         << "rule"
                         << "inet"
                         << "norvane_killswitch" << chain << "handle" << QString::number(number);
            }
        }
        if (tableGoes)
            deletion << ";"
                     << "delete"
                     << "table"
                     << "inet"
                     << "norvane_killswitch";
        // Exactly two runs: the listing, then the one combined deletion.
        QCOMPARE(runner_->argumentLists(), QList<QStringList>({kListing, deletion}));
    }

    void nftDeletionOfAnAbsentRule_data() {
        QTest::addColumn<CommandResult>("listed");
        QTest::addColumn<QString>("error");
        // When the listing fails, its exit code and error text are returned unchanged.
        QTest::newRow("no table: nft's own answer")
            << CommandResult{1, "", "Error: No such file or directory\nlist chain inet ...\n"}
            << "Error: No such file or directory\nlist chain inet ...\n";
        // A listing without the name yields an nft-style error with exit code 1 that names the
        // rule and the table.
        QTest::newRow("no rule of that name")
            << CommandResult{0, listing({{4, "NorvaneAllow_192.0.2.10"}}), ""}
            << "Error: no rule named NorvaneKillSwitch in table inet norvane_killswitch\n";
    }
    void nftDeletionOfAnAbsentRule() {
        QFETCH(CommandResult, listed);
        QFETCH(QString, error);
        runner_->answers = {listed};
        NftRuleTool tool(*runner_, kNft);
        const CommandResult result = awaitTask(tool.deleteRule("NorvaneKillSwitch"));
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.standardError, error);
        // In both rows no deletion run follows the listing.
        QCOMPARE(runner_->runs.size(), 1);
    }

    void nftRefusesOutsideText() {
        NftRuleTool tool(*runner_, kNft);
        // The address check and the name check both fail before any run; a quote in the name is
        // refused.
        QVERIFY(failureOf([&] {
                    return tool.addAllowRule("192.0.2.1 ; flush ruleset");
                }).startsWith("Exception: Not an IPv4 address"));
        QVERIFY(failureOf([&] {
                    return tool.deleteRule("NorvaneAllow_\" accept");
                }).startsWith("Exception: Not a kill-switch rule name"));
        QVERIFY(runner_->runs.isEmpty());
    }

    void nftPresentRulesFromOneListing_data() {
        QTest::addColumn<CommandResult>("listed");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("no table") << CommandResult{1, "", "Error: No such file or directory\n"}
                                  << QStringList();
        // Each name is reported once though it appears in both chains; a failed listing gives an
        // empty list, not std::nullopt.
        QTest::newRow("each name once, both chains")
            << CommandResult{0, listing({{4, "NorvaneAllow_192.0.2.10"}, {5, "NorvaneKillSwitch"}}),
                             ""}
            << QStringList{"NorvaneAllow_192.0.2.10", "NorvaneKillSwitch"};
    }
    void nftPresentRulesFromOneListing() {
        QFETCH(CommandResult, listed);
        QFETCH(QStringList, names);
        runner_->answers = {listed};
        NftRuleTool tool(*runner_, kNft);
        QCOMPARE(awaitTask(tool.presentRules()), std::optional<QStringList>(names));
        // All names come from the one listing run, with no other command.
        QCOMPARE(runner_->argumentLists(), QList<QStringList>({kListing}));
    }
};

QTEST_GUILESS_MAIN(RuleToolsTest)
#include "tst_rule_tools.moc"
