/*
 * Builds nft command lines for the kill switch's chain and runs each through the privileged
 * commands. Every addition first creates the table and chain, which nft accepts when they already
 * exist, then adds its rule in the same run, separated by ';'. A deletion first lists the chain as
 * JSON and collects the handles of the rules whose comment matches the name. It then deletes them
 * all in one run, dropping the table too when no other rules remain.
 */
#include "platform/linux/nft_rule_tool.h"

#include "core/errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace norvane {
namespace {

// The family, table and chain that every rule command addresses, in nft's argument order.
QStringList chainAddress() {
    return {QStringLiteral("inet"), QString::fromLatin1(NftRuleTool::kTable),
            QString::fromLatin1(NftRuleTool::kChain)};
}

// Creating what exists already is no error in nft, so every addition starts with this.
QStringList ensureChain() {
    QStringList arguments{QStringLiteral("add"),  QStringLiteral("table"),
                          QStringLiteral("inet"), QString::fromLatin1(NftRuleTool::kTable),
                          QStringLiteral(";"),    QStringLiteral("add"),
                          QStringLiteral("chain")};
    arguments += chainAddress();
    // The chain hooks output at priority 0 with an accept policy, so only its own drop rule blocks
    // traffic.
    arguments.append(QStringLiteral("{ type filter hook output priority 0 ; policy accept ; }"));
    arguments.append(QStringLiteral(";"));
    return arguments;
}

// Rule names reach nft inside double quotes, so each comment is read as one string.
QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

}  // namespace

QCoro::Task<CommandResult> NftRuleTool::addAllowRule(QString address) {
    requireIpv4Address(address);
    QStringList arguments = ensureChain();
    // insert puts the allow rule at the head of the chain, ahead of a block rule that was added
    // before it.
    arguments << QStringLiteral("insert") << QStringLiteral("rule");
    arguments += chainAddress();
    arguments << QStringLiteral("ip") << QStringLiteral("daddr") << address
              << QStringLiteral("accept") << QStringLiteral("comment")
              << quoted(allowRuleName(address));
    co_return co_await commands_.run(nft_, arguments);
}

QCoro::Task<CommandResult> NftRuleTool::addBlockRule() {
    QStringList arguments = ensureChain();
    arguments << QStringLiteral("add") << QStringLiteral("rule");
    arguments += chainAddress();
    // Drops every packet leaving by any interface other than lo.
    arguments << QStringLiteral("oifname") << QStringLiteral("!=") << quoted(QStringLiteral("lo"))
              << QStringLiteral("drop") << QStringLiteral("comment")
              << quoted(QString::fromLatin1(kBlockRuleName));
    co_return co_await commands_.run(nft_, arguments);
}

QCoro::Task<CommandResult> NftRuleTool::deleteRule(QString name) {
    requireRuleName(name);
    QStringList listing{QStringLiteral("-j"), QStringLiteral("list"), QStringLiteral("chain")};
    listing += chainAddress();
    const CommandResult listed = co_await commands_.run(nft_, listing);
    // No table, no chain: nothing to delete, and nft's own message says so.
    if (listed.exitCode != 0) co_return listed;

    QJsonParseError parseError;
    const QJsonDocument document =
        QJsonDocument::fromJson(listed.standardOutput.toUtf8(), &parseError);
    // A listing that succeeded but is not JSON throws instead of answering a result.
    if (parseError.error != QJsonParseError::NoError) {
        throw clientError(QStringLiteral("Unreadable nft listing: ") + parseError.errorString());
    }
    QStringList handles;
    // Counts every rule in the chain, matched or not, to tell whether these deletions will empty
    // it.
    int rules = 0;
    for (const QJsonValue& entry : document.object().value(QStringLiteral("nftables")).toArray()) {
        const QJsonObject rule = entry.toObject().value(QStringLiteral("rule")).toObject();
        // Entries that are not rules carry no rule object and are skipped.
        if (rule.isEmpty()) continue;
        ++rules;
        // Several rules may carry the same comment, and each of their handles is kept so that all
        // of them go.
        if (rule.value(QStringLiteral("comment")).toString() == name) {
            handles.append(QString::number(rule.value(QStringLiteral("handle")).toInteger()));
        }
    }
    if (handles.isEmpty()) {
        // No match answers a failure shaped like nft's own (exit code 1 and an error text) without
        // running nft a second time.
        co_return CommandResult{1, QString(),
                                QStringLiteral("Error: no rule named %1 in table inet %2\n")
                                    .arg(name, QString::fromLatin1(kTable))};
    }
    QStringList arguments;
    for (const QString& handle : handles) {
        // Deletions are joined with ';' so nft runs them in one call. For example, handles 4 and 7
        // give "delete rule inet norvane_killswitch output handle 4 ; delete rule inet
        // norvane_killswitch output handle 7".
        if (!arguments.isEmpty()) arguments.append(QStringLiteral(";"));
        arguments << QStringLiteral("delete") << QStringLiteral("rule");
        arguments += chainAddress();
        arguments << QStringLiteral("handle") << handle;
    }
    // When every listed rule is being deleted the table goes as well. For example, a chain of two
    // rules that both carry the name is left with nothing, so the table is removed.
    if (handles.size() == rules) {
        arguments << QStringLiteral(";") << QStringLiteral("delete") << QStringLiteral("table")
                  << QStringLiteral("inet") << QString::fromLatin1(kTable);
    }
    co_return co_await commands_.run(nft_, arguments);
}

}  // namespace norvane
