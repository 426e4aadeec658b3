#include "helper/nft_kill_switch_keeper.h"

#include "helper/guard_script.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/log.h"
#include "platform/rule_tool.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QPointer>
#include <QScopeGuard>

namespace norvane {
namespace {

const QString kListRules = QString::fromLatin1("list");

// (A braced list inside a co_await expression trips GCC 12, so argument lists are made outside.)
QStringList listTable(const char* table, bool json) {
    QStringList arguments{kListRules, QString::fromLatin1("table"),
                          QString::fromLatin1(guard::kFamily), QString::fromLatin1(table)};
    if (json) arguments.prepend(QString::fromLatin1("-j"));
    return arguments;
}

QString ruleTable() { return QString::fromLatin1(guard::kRuleTable); }

bool isChain(const QString& chain) {
    for (const char* known : guard::kChains) {
        if (chain == QLatin1String(known)) return true;
    }
    return false;
}

void logRun(const QString& what, const CommandResult& result) {
    logLine(QString::fromLatin1("%1: exit=%2 out=%3 err=%4")
                .arg(what)
                .arg(result.exitCode)
                .arg(result.standardOutput.trimmed(), result.standardError.trimmed()));
}

}  // namespace

NftKillSwitchKeeper::NftKillSwitchKeeper(CommandRunner& runner, Tools tools, QStringList allowList,
                                         Timings timings, InterfaceLookup interfaceIndex,
                                         QObject* parent)
    : KillSwitchKeeper(parent),
      runner_(runner),
      tools_(std::move(tools)),
      allowList_(std::move(allowList)),
      timings_(timings),
      interfaceIndex_(std::move(interfaceIndex)) {
    if (!interfaceIndex_) {
        interfaceIndex_ = [](const QString& name) {
            const QNetworkInterface link = QNetworkInterface::interfaceFromName(name);
            return link.isValid() && link.flags().testFlag(QNetworkInterface::IsUp) ? link.index()
                                                                                    : 0;
        };
    }
    for (const QString& address : allowList_) requireIpv4Address(address);
    poll_.setInterval(timings_.handshakePoll);
    connect(&poll_, &QTimer::timeout, this, [this] { detach(check()); });
}

QCoro::Task<> NftKillSwitchKeeper::takeTurn() {
    while (busy_) {
        SignalWait freed(this, &NftKillSwitchKeeper::turnFreed);
        co_await freed;
    }
    busy_ = true;
}

void NftKillSwitchKeeper::freeTurn() {
    busy_ = false;
    emit turnFreed();
}

QCoro::Task<CommandResult> NftKillSwitchKeeper::nft(QStringList arguments) {
    co_return co_await runner_.run(tools_.nft, arguments);
}

QCoro::Task<CommandResult> NftKillSwitchKeeper::apply(QByteArray script) {
    const QStringList arguments{guard::commandLine(script)};
    co_return co_await runner_.run(tools_.nft, arguments);
}

void NftKillSwitchKeeper::setEngaged(bool engaged) {
    if (engaged_ == engaged) return;
    engaged_ = engaged;
    emit engagedChanged(engaged_);
}

QCoro::Task<> NftKillSwitchKeeper::installGuard(GuardedTunnel tunnel) {
    const QByteArray script = guard::guardScript(
        tunnel, allowList_, guard::attachedNetworks(tunnel.interfaceIndex, tunnel.interfaceName));
    const CommandResult result = co_await apply(script);
    if (result.exitCode != 0) {
        logRun(QString::fromLatin1("Guard of %1").arg(tunnel.interfaceName), result);
        throw Error(QString::fromLatin1("The kill switch's guard could not be put in force"));
    }
    logLine(QString::fromLatin1("Guard in force for %1").arg(tunnel.interfaceName));
}

QCoro::Task<> NftKillSwitchKeeper::removeGuard() {
    // Looked at first: a table that is not there is left unnamed in any change.
    const CommandResult listed = co_await nft(listTable(guard::kGuardTable, false));
    if (listed.exitCode != 0) co_return;
    const CommandResult removed = co_await apply("delete table " + QByteArray(guard::kFamily) +
                                                 ' ' + guard::kGuardTable + '\n');
    if (removed.exitCode != 0) logRun(QString::fromLatin1("Remove the guard"), removed);
}

QCoro::Task<> NftKillSwitchKeeper::tunnelUp(GuardedTunnel tunnel) {
    ++generation_;
    stopWatching();
    // Checked before anything runs, whatever the kind of tunnel.
    guard::guardScript(tunnel, allowList_, {});
    co_await takeTurn();
    const auto turn = qScopeGuard([this] { freeTurn(); });
    tunnel_ = tunnel;
    if (tunnel.fullTunnel) {
        co_await installGuard(tunnel);
    } else {
        // A split tunnel leaves the rest of the traffic in clear by design: no guard, and none
        // left over from an earlier full tunnel.
        co_await removeGuard();
    }
    startWatching();
}

QCoro::Task<> NftKillSwitchKeeper::adopt(GuardedTunnel tunnel) {
    ++generation_;
    stopWatching();
    guard::guardScript(tunnel, allowList_, {});
    co_await takeTurn();
    auto turn = qScopeGuard([this] { freeTurn(); });
    tunnel_ = tunnel;
    const std::optional<QList<Rule>> rules = co_await presentRules();
    const bool blocking = rules && std::any_of(rules->begin(), rules->end(), [](const Rule& rule) {
                              return rule.comment == QLatin1String(kBlockRuleName);
                          });
    if (blocking) {
        // Engaged before the restart: it stays so until release(), with nothing left to watch.
        logLine(QString::fromLatin1("Kill switch found engaged for %1").arg(tunnel.interfaceName));
        setEngaged(true);
        co_return;
    }
    if (tunnel.fullTunnel) {
        const CommandResult listed = co_await nft(listTable(guard::kGuardTable, false));
        // The guard is written again when it is gone: the tunnel is still meant to be up.
        if (listed.exitCode != 0) co_await installGuard(tunnel);
    }
    turn.dismiss();
    freeTurn();
    startWatching();
    co_await check();
}

QCoro::Task<QList<RuleOutcome>> NftKillSwitchKeeper::release() {
    ++generation_;
    stopWatching();
    co_await takeTurn();
    const auto turn = qScopeGuard([this] { freeTurn(); });

    QList<RuleOutcome> outcomes;
    const std::optional<QList<Rule>> rules = co_await presentRules();
    QStringList names{QString::fromLatin1(kBlockRuleName)};
    for (const QString& address : allowList_) names.append(allowRuleName(address));
    // Each name's rules go in one run; the table goes with its last rule (in the run that
    // deletes it), and one that holds rules of someone else's stays.
    QList<QByteArray> scripts;
    qsizetype deleted = 0;
    for (const QString& name : names) {
        QByteArray script;
        for (const Rule& rule : rules.value_or(QList<Rule>())) {
            if (rule.comment != name) continue;
            script += "delete rule " + QByteArray(guard::kFamily) + ' ' + guard::kRuleTable + ' ' +
                      rule.chain.toLatin1() + " handle " + QByteArray::number(rule.handle) + '\n';
            ++deleted;
        }
        scripts.append(script);
    }
    if (rules && deleted == rules->size() && deleted > 0) {
        for (qsizetype i = scripts.size() - 1; i >= 0; --i) {
            if (scripts[i].isEmpty()) continue;
            scripts[i] +=
                "delete table " + QByteArray(guard::kFamily) + ' ' + guard::kRuleTable + '\n';
            break;
        }
    }
    for (qsizetype i = 0; i < names.size(); ++i) {
        CommandResult result{
            1, QString(),
            QString::fromLatin1("no rule named %1 in table %2\n").arg(names[i], ruleTable())};
        if (!scripts[i].isEmpty()) result = co_await apply(scripts[i]);
        logRun(QString::fromLatin1("Delete ") + names[i], result);
        outcomes.append({names[i], result.exitCode});
    }
    co_await removeGuard();
    setEngaged(false);
    co_return outcomes;
}

QCoro::Task<std::optional<QList<NftKillSwitchKeeper::Rule>>> NftKillSwitchKeeper::presentRules() {
    const CommandResult listed = co_await nft(listTable(guard::kRuleTable, true));
    if (listed.exitCode != 0) co_return std::nullopt;
    const QJsonDocument document = QJsonDocument::fromJson(listed.standardOutput.toUtf8());
    QList<Rule> rules;
    for (const QJsonValue& entry :
         document.object().value(QString::fromLatin1("nftables")).toArray()) {
        const QJsonObject rule = entry.toObject().value(QString::fromLatin1("rule")).toObject();
        if (rule.isEmpty()) continue;
        const QString chain = rule.value(QString::fromLatin1("chain")).toString();
        if (!isChain(chain)) continue;  // not a chain of ours: never touched
        rules.append({chain, rule.value(QString::fromLatin1("handle")).toInteger(),
                      rule.value(QString::fromLatin1("comment")).toString()});
    }
    co_return rules;
}

void NftKillSwitchKeeper::startWatching() {
    watching_ = true;
    watchedSinceMs_ = QDateTime::currentMSecsSinceEpoch();
    poll_.start();
}

void NftKillSwitchKeeper::stopWatching() {
    watching_ = false;
    poll_.stop();
}

void NftKillSwitchKeeper::linksChanged() {
    if (watching_) detach(check());
}

QCoro::Task<std::optional<qint64>> NftKillSwitchKeeper::latestHandshake() {
    const QStringList arguments{QString::fromLatin1("show"), tunnel_.interfaceName,
                                QString::fromLatin1("latest-handshakes")};
    const CommandResult shown = co_await runner_.run(tools_.wg, arguments);
    if (shown.exitCode != 0) co_return std::nullopt;
    qint64 newest = 0;
    // One line a peer: its public key, a tab, the seconds since the epoch (0: none yet).
    for (const QString& line : shown.standardOutput.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        bool number = false;
        const qint64 seconds = line.section(QLatin1Char('\t'), 1, 1).toLongLong(&number);
        if (number) newest = std::max(newest, seconds * 1000);
    }
    co_return newest;
}

QCoro::Task<> NftKillSwitchKeeper::check() {
    // One look at a time; events during a look ask for one more after it.
    if (checking_) {
        checkAgain_ = true;
        co_return;
    }
    checking_ = true;
    QPointer<NftKillSwitchKeeper> self(this);
    const auto done = qScopeGuard([self] {
        if (self) self->checking_ = false;
    });
    do {
        checkAgain_ = false;
        if (!watching_) co_return;
        const quint64 generation = generation_;

        // Gone, down, or another interface of the same name since: not the tunnel we guard.
        const int index = interfaceIndex_(tunnel_.interfaceName);
        if (index == 0 || (tunnel_.interfaceIndex != 0 && index != tunnel_.interfaceIndex)) {
            co_await engage(QString::fromLatin1("its interface is gone or down"));
            co_return;
        }
        const std::optional<qint64> handshake = co_await latestHandshake();
        if (!self || generation != generation_ || !watching_) co_return;
        // Before the first handshake (or when wg cannot tell) the age counts from the start of
        // watching, so a tunnel that never answers is not watched forever.
        const qint64 since = std::max(handshake.value_or(0), watchedSinceMs_);
        const qint64 age = QDateTime::currentMSecsSinceEpoch() - since;
        if (age > (timings_.rejectAfter + timings_.margin).count()) {
            co_await engage(QString::fromLatin1("no handshake for %1 s").arg(age / 1000));
            co_return;
        }
    } while (checkAgain_);
}

QCoro::Task<> NftKillSwitchKeeper::engage(QString reason) {
    const quint64 generation = generation_;
    stopWatching();
    logLine(QString::fromLatin1("Tunnel %1 dropped: %2").arg(tunnel_.interfaceName, reason));
    emit dropped();
    QPointer<NftKillSwitchKeeper> self(this);
    co_await takeTurn();
    if (!self) co_return;
    const auto turn = qScopeGuard([this] { freeTurn(); });
    // A release or a new tunnel came first: the drop is theirs to handle.
    if (generation != generation_) co_return;
    const CommandResult result = co_await apply(guard::ruleScript(allowList_));
    if (result.exitCode != 0) {
        logRun(QString::fromLatin1("Kill switch rules"), result);
        co_return;
    }
    setEngaged(true);
}

}  // namespace norvane
