// The rule tools' command lines and the checks that keep outside text off them.
#include <QTest>

#include "core/errors.h"
#include "platform/fake/recording_command_runner.h"
#include "platform/platform.h"
#include "platform/rule_tool.h"
#include "platform/windows/netsh_rule_tool.h"
#include "support/await_task.h"

using namespace norvane;
using namespace norvane::test;

namespace {
template <class Call>
QString failureOf(Call call) {
    try {
        awaitTask(call());
    } catch (const Error& error) {
        return error.text();
    }
    return {};
}
}  // namespace

class RuleToolsTest : public QObject {
    Q_OBJECT

private:
    RecordingCommandRunner* runner_ = nullptr;

private slots:
    void init() {
        runner_ = Seam<CommandRunner>::install(std::make_unique<RecordingCommandRunner>());
    }

    void ipv4Addresses_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("plain") << "192.0.2.10" << true;
        QTest::newRow("bounds") << "0.0.0.0" << true;
        QTest::newRow("all 255") << "255.255.255.255" << true;
        QTest::newRow("octet above 255") << "192.0.2.256" << false;
        QTest::newRow("leading zero") << "192.0.2.010" << false;
        QTest::newRow("three parts") << "192.0.2" << false;
        QTest::newRow("five parts") << "192.0.2.1.5" << false;
        QTest::newRow("prefix length") << "192.0.2.0/24" << false;
        QTest::newRow("shell operator") << "192.0.2.1&calc" << false;
        QTest::newRow("space") << "192.0.2.1 dir=in" << false;
        QTest::newRow("trailing newline") << "192.0.2.1\n" << false;
        QTest::newRow("IPv6") << "2001:db8::1" << false;
        QTest::newRow("host name") << "vpn.example" << false;
        QTest::newRow("empty") << "" << false;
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
        QTest::newRow("delete: allow name with junk") << "delete"
                                                      << "NorvaneAllow_1.2.3.4|x";
        QTest::newRow("delete: block name with suffix") << "delete"
                                                        << "NorvaneKillSwitch2";
    }
    void netshRefusesOutsideText() {
        QFETCH(QString, operation);
        QFETCH(QString, value);
        NetshRuleTool tool("C:\\Windows\\System32\\cmd.exe");
        const QString error = failureOf([&] {
            return operation == "allow" ? tool.addAllowRule(value) : tool.deleteRule(value);
        });
        QVERIFY2(error.startsWith("Exception: Not "), qPrintable(error));
        QVERIFY(runner_->runs.isEmpty());
    }

    void netshRunsTheSystemShell_data() {
        QTest::addColumn<QString>("systemRoot");
        QTest::newRow("plain") << "C:\\Windows";
        QTest::newRow("trailing backslash") << "C:\\Windows\\";
    }
    void netshRunsTheSystemShell() {
        QFETCH(QString, systemRoot);
        NetshRuleTool tool(NetshRuleTool::commandShellIn(systemRoot));
        const CommandResult answer{1, "No rules match the specified criteria.", ""};
        runner_->answers = {answer};
        const CommandResult result = awaitTask(tool.deleteRule("NorvaneAllow_192.0.2.12"));
        QCOMPARE(result.exitCode, 1);
        QCOMPARE(result.standardOutput, answer.standardOutput);
        QCOMPARE(runner_->runs.size(), 1);
        QCOMPARE(runner_->runs.first().program, QStringLiteral("C:\\Windows\\System32\\cmd.exe"));
        QCOMPARE(runner_->runs.first().arguments,
                 QStringList({"/c", "netsh", "advfirewall", "firewall", "delete", "rule",
                              "name=NorvaneAllow_192.0.2.12"}));
    }
};

QTEST_GUILESS_MAIN(RuleToolsTest)
#include "tst_rule_tools.moc"
