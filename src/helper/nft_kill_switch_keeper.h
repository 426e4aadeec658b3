#pragma once

#include "helper/kill_switch_keeper.h"
#include "platform/command_runner.h"

#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace norvane {

// The kill switch kept in nftables (see guard_script.h for the guard and the rules), watching the
// tunnel through the link events it is told of (linksChanged()) and a poll of the tunnel's
// latest handshakes with `wg show <interface> latest-handshakes`.
//
// Changes to the kernel's tables are made one at a time: a drop that is being engaged completes
// before a release clears, and a drop seen after a release (or a newer tunnelUp/adopt) does
// nothing.
class NftKillSwitchKeeper : public KillSwitchKeeper {
    Q_OBJECT
public:
    struct Tools {
        QString nft;
        QString wg;
    };
    struct Timings {
        // How often the handshake is looked at between link events.
        std::chrono::milliseconds handshakePoll{5'000};
        // WireGuard's reject-after time: with no handshake for longer than this plus the margin,
        // the tunnel carries nothing and counts as dropped.
        std::chrono::milliseconds rejectAfter{180'000};
        std::chrono::milliseconds margin{15'000};
    };

    // The index of the interface of this name while it is up; 0 when there is none or it is down.
    using InterfaceLookup = std::function<int(const QString&)>;

    // `allowList`: the kill switch's server addresses (IPv4), in the order of its rules.
    // `interfaceIndex`: how links are looked at (by default in the kernel).
    NftKillSwitchKeeper(CommandRunner& runner, Tools tools, QStringList allowList, Timings timings,
                        InterfaceLookup interfaceIndex = {}, QObject* parent = nullptr);

    QCoro::Task<> tunnelUp(GuardedTunnel tunnel) override;
    QCoro::Task<QList<RuleOutcome>> release() override;
    QCoro::Task<> adopt(GuardedTunnel tunnel) override;
    bool engaged() const override { return engaged_; }
    bool watching() const { return watching_; }

    // A link appeared, went, or went up or down: look at the tunnel now.
    void linksChanged();

signals:
    // For the keeper itself: its turn to change the kernel's tables came free.
    void turnFreed();

private:
    QCoro::Task<> takeTurn();
    void freeTurn();
    QCoro::Task<> installGuard(GuardedTunnel tunnel);
    QCoro::Task<> removeGuard();
    void startWatching();
    void stopWatching();
    QCoro::Task<> check();
    // The newest handshake of any peer in milliseconds since the epoch, 0 for none; nothing when
    // wg cannot tell.
    QCoro::Task<std::optional<qint64>> latestHandshake();
    QCoro::Task<> engage(QString reason);
    QCoro::Task<CommandResult> nft(QStringList arguments);
    // Runs `script` as one nft transaction: the whole script is nft's one argument, on one line
    // (no shell between), so it is in force entirely or not at all.
    QCoro::Task<CommandResult> apply(QByteArray script);
    // The comments of the rules in the rule table, with their chains and handles; nothing when
    // there is no table.
    struct Rule {
        QString chain;
        qint64 handle = 0;
        QString comment;
    };
    QCoro::Task<std::optional<QList<Rule>>> presentRules();
    void setEngaged(bool engaged);

    CommandRunner& runner_;
    Tools tools_;
    QStringList allowList_;
    Timings timings_;
    InterfaceLookup interfaceIndex_;
    GuardedTunnel tunnel_;
    QTimer poll_;
    // Counts tunnelUp, adopt and release: work begun for an earlier one stops at its next step.
    quint64 generation_ = 0;
    bool busy_ = false;
    bool watching_ = false;
    bool checking_ = false;
    bool checkAgain_ = false;
    bool engaged_ = false;
    qint64 watchedSinceMs_ = 0;
};

}  // namespace norvane
