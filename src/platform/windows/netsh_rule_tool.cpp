/*
 * Adds and deletes Windows Firewall rules by running netsh.exe through "cmd.exe /c", with a fixed
 * argument list for each kind of rule. commandShellIn turns the system directory into cmd.exe's
 * path, and the constructor derives netsh.exe's path from it. Every rule method ends in netsh(),
 * which hands both paths to the CommandRunner.
 */
#include "platform/windows/netsh_rule_tool.h"

#include "platform/command_runner.h"

namespace norvane {

namespace {

// Removes any run of trailing backslashes or slashes. For example, "C:\Windows\System32\" becomes
// "C:\Windows\System32", so appending "\cmd.exe" never doubles a separator.
QString withoutTrailingSeparators(QString directory) {
    while (directory.endsWith(QLatin1Char('\\')) || directory.endsWith(QLatin1Char('/'))) {
        directory.chop(1);
    }
    return directory;
}

}  // namespace

QString NetshRuleTool::commandShellIn(const QString& systemDirectory) {
    return withoutTrailingSeparators(systemDirectory) + QStringLiteral("\\cmd.exe");
}

NetshRuleTool::NetshRuleTool(CommandRunner& runner, QString commandShell)
    : runner_(runner), commandShell_(std::move(commandShell)) {
    // Keeps everything up to and including the last backslash, so "C:\Windows\System32\cmd.exe"
    // gives "C:\Windows\System32\netsh.exe". With no backslash, lastIndexOf answers -1 and only
    // "netsh.exe" remains.
    const qsizetype separator = commandShell_.lastIndexOf(QLatin1Char('\\'));
    netsh_ = commandShell_.left(separator + 1) + QStringLiteral("netsh.exe");
}

QCoro::Task<CommandResult> NetshRuleTool::netsh(QStringList arguments) {
    // cmd.exe receives "/c", then netsh.exe's full path, then the rule's arguments, each as a
    // separate argument for the runner to quote.
    QStringList commandLine{QStringLiteral("/c"), netsh_};
    commandLine += arguments;
    co_return co_await runner_.run(commandShell_, commandLine);
}

QCoro::Task<CommandResult> NetshRuleTool::addAllowRule(QString address) {
    // cmd.exe parses the command line again: only a checked address may reach it.
    requireIpv4Address(address);
    QStringList arguments{QStringLiteral("advfirewall"),
                          QStringLiteral("firewall"),
                          QStringLiteral("add"),
                          QStringLiteral("rule"),
                          QStringLiteral("name=") + allowRuleName(address),
                          QStringLiteral("dir=out"),
                          QStringLiteral("action=allow"),
                          QStringLiteral("protocol=any"),
                          QStringLiteral("remoteip=") + address,
                          QStringLiteral("enable=yes")};
    co_return co_await netsh(arguments);
}

// There is no remoteip here, so the rule covers outbound traffic to every address.
QCoro::Task<CommandResult> NetshRuleTool::addBlockRule() {
    QStringList arguments{QStringLiteral("advfirewall"),
                          QStringLiteral("firewall"),
                          QStringLiteral("add"),
                          QStringLiteral("rule"),
                          QStringLiteral("name=") + QLatin1String(kBlockRuleName),
                          QStringLiteral("dir=out"),
                          QStringLiteral("action=block"),
                          QStringLiteral("protocol=any"),
                          QStringLiteral("enable=yes")};
    co_return co_await netsh(arguments);
}

QCoro::Task<CommandResult> NetshRuleTool::deleteRule(QString name) {
    // The name reaches cmd.exe's command line just as an address does, so it is checked first.
    requireRuleName(name);
    QStringList arguments{QStringLiteral("advfirewall"), QStringLiteral("firewall"),
                          QStringLiteral("delete"), QStringLiteral("rule"),
                          QStringLiteral("name=") + name};
    co_return co_await netsh(arguments);
}

}  // namespace norvane
