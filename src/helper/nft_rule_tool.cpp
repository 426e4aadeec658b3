/*
 * Builds nft command lines for the rule table's allow and block rules and runs each as a single
 * nft call through the command runner. Every addition starts from ensureChains(), so the table and
 * its two chains exist, and addToBothChains() then puts the same rule in both chains. Allow rules
 * are inserted at the top of each chain and the block rule is added at the end, which keeps every
 * accept above the drop. Listing reads nft's JSON output, and a deletion removes a name's rules by
 * handle, together with the table when they were its last rules.
 */
#include "helper/nft_rule_tool.h"

#include "core/errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace norvane {
namespace {

const QString kFamily = QStringLiteral("inet");

QString table() { return QString::fromLatin1(NftRuleTool::kTable); }

QStringList chainAddress(const QString& chain) { return {kFamily, table(), chain}; }

// Creating what exists already is no error in nft, so every addition starts with this.
QStringList ensureChains() {
    QStringList arguments{QStringLiteral("add"), QStringLiteral("table"), kFamily, table(),
                          QStringLiteral(";")};
    // Each chain's name is also its hook's name, so both constants must be valid nft hook names.
    // The accept policy means the chains drop nothing until a rule is added.
    for (const char* hook : {NftRuleTool::kOutputChain, NftRuleTool::kForwardChain}) {
        arguments << QStringLiteral("add") << QStringLiteral("chain");
        arguments += chainAddress(QString::fromLatin1(hook));
        arguments << QStringLiteral("{ type filter hook %1 priority 0 ; policy accept ; }")
                         .arg(QString::fromLatin1(hook))
                  << QStringLiteral(";");
    }
    return arguments;
}

// Used for rule comments, so that nft reads each comment as one string.
QString quoted(const QString& text) { return QLatin1Char('"') + text + QLatin1Char('"'); }

}  // namespace

void NftRuleTool::addToBothChains(QStringList& arguments, const QString& verb,
                                  const QStringList& rule) {
    for (const char* chain : {kOutputChain, kForwardChain}) {
        // ensureChains() already ends with ";", so a separator is added only between commands,
        // never doubled. The list must not be empty here, since last() is read.
        if (arguments.last() != QLatin1String(";")) arguments.append(QStringLiteral(";"));
        arguments << verb << QStringLiteral("rule");
        arguments += chainAddress(QString::fromLatin1(chain));
        arguments += rule;
    }
}

namespace {

QStringList allowRule(const QString& address) {
    return {QStringLiteral("ip"),     QStringLiteral("daddr"),   address,
            QStringLiteral("accept"), QStringLiteral("comment"), quoted(allowRuleName(address))};
}

QStringList blockRule() {
    // Drops whatever leaves by an interface other than loopback, in both the output and forward
    // chains.
    return {QStringLiteral("oifname"),    QStringLiteral("!="),
            quoted(QStringLiteral("lo")), QStringLiteral("drop"),
            QStringLiteral("comment"),    quoted(QString::fromLatin1(kBlockRuleName))};
}

const QString kInsert = QStringLiteral("insert");
const QString kAdd = QStringLiteral("add");

}  // namespace

QCoro::Task<CommandResult> NftRuleTool::addAllowRule(QString address) {
    requireIpv4Address(address);
    QStringList arguments = ensureChains();
    addToBothChains(arguments, kInsert, allowRule(address));
    co_return co_await runner_.run(nft_, arguments);
}

QCoro::Task<CommandResult> NftRuleTool::addBlockRule() {
    QStringList arguments = ensureChains();
    addToBothChains(arguments, kAdd, blockRule());
    co_return co_await runner_.run(nft_, arguments);
}

QCoro::Task<CommandResult> NftRuleTool::addKillSwitchRules(QStringList allowList) {
    // All addresses are checked before anything is built, so one bad address means nothing runs.
    for (const QString& address : allowList) requireIpv4Address(address);
    // The same rules, in the same places, as one change per rule would leave.
    QStringList arguments = ensureChains();
    // Each insert goes above the previous one. With [A, B], each chain reads B, A, drop.
    for (const QString& address : allowList)
        addToBothChains(arguments, kInsert, allowRule(address));
    addToBothChains(arguments, kAdd, blockRule());
    co_return co_await runner_.run(nft_, arguments);
}

QCoro::Task<std::optional<QList<NftRuleTool::Rule>>> NftRuleTool::listRules(CommandResult& listed) {
    const QStringList listing{QStringLiteral("-j"), QStringLiteral("list"), QStringLiteral("table"),
                              kFamily, table()};
    listed = co_await runner_.run(nft_, listing);
    // No table: nothing in force, and nft's own message says so.
    if (listed.exitCode != 0) co_return std::nullopt;

    QJsonParseError parseError;
    const QJsonDocument document =
        QJsonDocument::fromJson(listed.standardOutput.toUtf8(), &parseError);
    // An unreadable listing throws rather than passing for an empty table.
    if (parseError.error != QJsonParseError::NoError) {
        throw clientError(QStringLiteral("Unreadable nft listing: ") + parseError.errorString());
    }
    QList<Rule> rules;
    for (const QJsonValue& entry : document.object().value(QStringLiteral("nftables")).toArray()) {
        const QJsonObject rule = entry.toObject().value(QStringLiteral("rule")).toObject();
        if (rule.isEmpty()) continue;
        rules.append({rule.value(QStringLiteral("chain")).toString(),
                      rule.value(QStringLiteral("handle")).toInteger(),
                      rule.value(QStringLiteral("comment")).toString()});
    }
    co_return rules;
}

// Names keep their first-seen order, and the entries for both chains collapse into one name. A
// missing table yields an empty list.
QCoro::Task<std::optional<QStringList>> NftRuleTool::presentRules() {
    CommandResult listed;
    const std::optional<QList<Rule>> rules = co_await listRules(listed);
    QStringList names;
    for (const Rule& rule : rules.value_or(QList<Rule>())) {
        if (!names.contains(rule.comment)) names.append(rule.comment);
    }
    co_return names;
}

QCoro::Task<CommandResult> NftRuleTool::deleteRule(QString name) {
    requireRuleName(name);
    CommandResult listed;
    const std::optional<QList<Rule>> rules = co_await listRules(listed);
    // Without a table, nft's own failed listing is the answer.
    if (!rules) co_return listed;

    QStringList arguments;
    for (const Rule& rule : *rules) {
        if (rule.comment != name) continue;
        if (!arguments.isEmpty()) arguments.append(QStringLiteral(";"));
        arguments << QStringLiteral("delete") << QStringLiteral("rule");
        arguments += chainAddress(rule.chain);
        arguments << QStringLiteral("handle") << QString::number(rule.handle);
    }
    // Nothing bears this name: nft is not run, and the result has the shape of nft's error with
    // exit code 1.
    if (arguments.isEmpty()) {
        co_return CommandResult{
            1, QString(),
            QStringLiteral("Error: no rule named %1 in table inet %2\n").arg(name, table())};
    }
    // When every rule bears this name, the table is deleted in the same run. A table holding only
    // the block rule in both chains gets two rule deletions and then the table deletion.
    const bool lastRules = std::all_of(rules->begin(), rules->end(),
                                       [&](const Rule& rule) { return rule.comment == name; });
    if (lastRules) {
        arguments << QStringLiteral(";") << QStringLiteral("delete") << QStringLiteral("table")
                  << kFamily << table();
    }
    co_return co_await runner_.run(nft_, arguments);
}

}  // namespace norvane
