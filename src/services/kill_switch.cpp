#include "services/kill_switch.h"

#include "build_settings.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/log.h"
#include "core/timings.h"
#include "platform/rule_tool.h"
#include "services/tunnel_status.h"

#include <QScopeGuard>

#include <QCoroSignal>

namespace norvane {
namespace {

QStringList allowList() {
    QStringList addresses;
    for (const char* address : settings::kKillSwitchAllow) addresses.append(QLatin1String(address));
    return addresses;
}

// Every rule of the kill switch, the block rule first: deleting it first lets traffic flow again
// at once.
QStringList allRuleNames() {
    QStringList names{QString::fromLatin1(kBlockRuleName)};
    for (const QString& address : allowList()) names.append(allowRuleName(address));
    return names;
}

}  // namespace

// One rule change's hold on the queue; ending it lets the next change start, also when the
// change failed.
class KillSwitch::Turn {
public:
    explicit Turn(KillSwitch& owner) : owner_(&owner) {}
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
        if (!owner_) return;
        ++owner_->serving_;
        emit owner_->turnEnded();
    }

private:
    QPointer<KillSwitch> owner_;
};

KillSwitchMonitor::KillSwitchMonitor(KillSwitch& owner, quint64 generation)
    : QObject(&owner), owner_(owner), generation_(generation) {
    timer_.setInterval(timings().monitorInterval);
    QObject::connect(&timer_, &QTimer::timeout, this, &KillSwitchMonitor::requestCheck);
    QObject::connect(&owner.tunnel(), &TunnelComponent::stageChanged, this,
                     [this](TunnelComponent::Stage stage) {
                         if (stage != TunnelComponent::Stage::Connected) requestCheck();
                     });
    timer_.start();
}

void KillSwitchMonitor::stop() {
    stopped_ = true;
    timer_.stop();
}

void KillSwitchMonitor::requestCheck() {
    if (stopped_) return;
    // One query at a time; a reason to look again that comes meanwhile gets its own query.
    if (checking_) {
        checkAgain_ = true;
        return;
    }
    detach(check());
}

QCoro::Task<> KillSwitchMonitor::check() {
    QPointer<KillSwitchMonitor> self(this);
    checking_ = true;
    bool dropped = false;
    do {
        checkAgain_ = false;
        std::optional<TunnelComponent::Stage> stage;
        QString failure;
        try {
            stage = tunnelstatus::queriedStage(co_await owner_.tunnel().stage());
        } catch (const std::exception& error) {
            failure = errorText(error);
        }
        if (!self) co_return;
        if (stage) {
            dropped = *stage != TunnelComponent::Stage::Connected;
        } else {
            logLine(QStringLiteral("Kill switch status check error: ") + failure);
        }
    } while (checkAgain_ && !dropped && !stopped_);
    checking_ = false;
    // A disconnect or a newer connection that came while the query was out has the last word.
    if (!dropped || stopped_) co_return;
    stop();
    logLine(QStringLiteral("VPN dropped unexpectedly - enabling kill switch"));
    co_await owner_.engageFor(generation_);
}

KillSwitch::KillSwitch(TunnelComponent& tunnel, RuleTool* rules, QObject* parent)
    : QObject(parent), tunnel_(tunnel), rules_(rules), held_(tunnel.heldKillSwitch()) {
    if (!held_ && !rules_) qFatal("A kill switch needs a rule tool or a held kill switch");
    if (held_) {
        connect(held_, &HeldKillSwitch::engagedChanged, this, &KillSwitch::followHeld);
        if (held_->engaged()) followHeld(true);
    }
}

RuleTool& KillSwitch::rules() { return *rules_; }

void KillSwitch::followHeld(bool engaged) {
    if (engaged == engaged_) return;
    if (engaged) {
        // The keeper engaged it at the drop; the monitor that would have found it ends here.
        logLine(QStringLiteral("VPN dropped unexpectedly - enabling kill switch"));
        armedGeneration_ = 0;
        logLine(QStringLiteral("Kill switch enabled"));
    }
    setEngaged(engaged);
}

KillSwitch::~KillSwitch() = default;

QCoro::Task<> KillSwitch::engage() {
    // Takes its place in the queue now, before the first wait.
    co_await engageFor(0);
}

QCoro::Task<> KillSwitch::engageFor(quint64 generation) {
    QPointer<KillSwitch> self(this);
    const quint64 ticket = nextTicket_++;
    ++engagementsAhead_;
    const auto finished = qScopeGuard([self] {
        if (self) --self->engagementsAhead_;
    });
    while (serving_ != ticket) {
        co_await qCoro(this, &KillSwitch::turnEnded);
        if (!self) co_return;
    }
    Turn turn(*this);
    if (generation != 0 && generation != armedGeneration_) co_return;
    // A held kill switch engages by itself.
    if (held()) co_return;
    RuleTool& rules = this->rules();
    co_await rules.addKillSwitchRules(allowList());
    if (!self) co_return;
    setEngaged(true);
    logLine(QStringLiteral("Kill switch enabled"));
}

QCoro::Task<> KillSwitch::clear() { co_await deleteRules(false); }

QCoro::Task<> KillSwitch::clearLeftovers() { co_await deleteRules(true); }

QCoro::Task<> KillSwitch::deleteRules(bool onlyPresent) {
    QPointer<KillSwitch> self(this);
    const quint64 ticket = nextTicket_++;
    while (serving_ != ticket) {
        co_await qCoro(this, &KillSwitch::turnEnded);
        if (!self) co_return;
    }
    Turn turn(*this);
    if (held()) {
        const QList<HeldKillSwitch::Deletion> deletions = co_await held_->clear();
        if (!self) co_return;
        for (const HeldKillSwitch::Deletion& deletion : deletions) {
            logLine(QStringLiteral("Delete %1: exit=%2 out= err=")
                        .arg(deletion.rule, QString::number(deletion.exitCode)));
            if (deletion.rule == QLatin1String(kBlockRuleName)) setEngaged(false);
        }
        setEngaged(false);
        logLine(QStringLiteral("Kill switch cleared"));
        co_return;
    }
    RuleTool& rules = this->rules();
    QStringList names = allRuleNames();
    if (onlyPresent) {
        const std::optional<QStringList> present = co_await rules.presentRules();
        if (!self) co_return;
        if (present) {
            names.removeIf([&present](const QString& name) { return !present->contains(name); });
        }
    }
    for (const QString& name : names) {
        const CommandResult result = co_await rules.deleteRule(name);
        logLine(QStringLiteral("Delete %1: exit=%2 out=%3 err=%4")
                    .arg(name, QString::number(result.exitCode), result.standardOutput,
                         result.standardError));
        if (!self) co_return;
        if (name == QLatin1String(kBlockRuleName)) setEngaged(false);
    }
    logLine(QStringLiteral("Kill switch cleared"));
}

void KillSwitch::arm() {
    stopMonitor();
    userDisconnected_ = false;
    armedGeneration_ = ++generation_;
    // A held kill switch is watched by the side that keeps it.
    if (!held()) monitor_ = new KillSwitchMonitor(*this, armedGeneration_);
    emit armed();
}

void KillSwitch::disarm() {
    ++disconnects_;
    userDisconnected_ = true;
    pause();
}

void KillSwitch::pause() {
    stopMonitor();
    armedGeneration_ = 0;
}

bool KillSwitch::monitoring() const {
    if (held_) return armedGeneration_ != 0;
    return monitor_ && monitor_->running();
}

void KillSwitch::setEngaged(bool engaged) {
    if (engaged_ == engaged) return;
    engaged_ = engaged;
    emit engagedChanged(engaged);
}

void KillSwitch::stopMonitor() {
    if (!monitor_) return;
    monitor_->stop();
    // A check of the old monitor may still be waiting for its query; it finds itself stopped.
    monitor_->deleteLater();
    monitor_ = nullptr;
}

}  // namespace norvane
