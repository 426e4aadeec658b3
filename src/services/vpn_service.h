#pragma once

#include "core/errors.h"
#include "platform/tunnel_component.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <memory>

namespace norvane {

// One subscription to the tunnel's stage reports, each delivered as a status text.
class StatusStream : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    void status(const QString& statusText);
    void failed(const QString& error);
    // The kill switch was engaged (its rules are in force) or cleared.
    void killSwitchChanged(bool engaged);
};

class KillSwitch;

// A connect that a disconnect overtook: the tunnel ends down, and the connect did not connect.
// Not a failure to show the user: the user asked for it.
class ConnectCancelled : public Error {
    using Error::Error;
};

// Drives the WireGuard tunnel component and the kill switch that guards it; the composition root
// makes one with both. No operation catches the component's failures.
class VpnService {
public:
    VpnService(TunnelComponent& tunnel, KillSwitch& killSwitch);
    VpnService(const VpnService&) = delete;
    VpnService& operator=(const VpnService&) = delete;

    // Initialises the tunnel component, once.
    QCoro::Task<> init();
    // Starts the tunnel; once it is up, clears an engaged kill switch and arms a new monitor
    // (an older one ends). A disconnect that comes meanwhile wins: the tunnel is stopped again,
    // nothing is armed, and the connect throws ConnectCancelled.
    QCoro::Task<> connect(QString config);
    // Disarms the monitor, clears the rules (after any engagement under way) and stops the tunnel.
    QCoro::Task<> disconnect();
    QCoro::Task<QString> getStatus();
    // The stage that getStatus tells as text.
    QCoro::Task<TunnelComponent::Stage> getStage();
    std::unique_ptr<StatusStream> statusStream();
    // The connected test: "vpnstage.connected" or "connected", in any letter case.
    static bool isConnectedStatus(const QString& statusText);
    // Whether the kill switch's block rule is in force: from its addition until the rules are
    // cleared. Every StatusStream reports each change as killSwitchChanged.
    bool killSwitchEngaged() const;
    KillSwitch& killSwitch() const { return killSwitch_; }
    TunnelComponent& tunnel() const { return tunnel_; }

    // Downloads the configuration text for "/get-config/" + `configPath` (a token, optionally
    // followed by "?server=" and a server key; both are sent percent-encoded). Fails with
    // "Exception: Failed to fetch config: ..." naming the cause; the token never appears in it.
    static QCoro::Task<QString> fetchConfig(QString configPath);

    // Kill switch: rule changes run one after another, in the order asked for.
    QCoro::Task<> blockTraffic();
    QCoro::Task<> unblockTraffic();
    // Watches the connection that is up now (after a connect, or one found up at start); any
    // older monitor ends. Safe to call again.
    void _startKillSwitchMonitor();

    // A monitor is armed and has not ended.
    bool _monitoring() const;
    // The last thing asked of the connection was a disconnect.
    bool _userDisconnected() const;

private:
    TunnelComponent& tunnel_;
    KillSwitch& killSwitch_;
    bool initialized_ = false;
};

}  // namespace norvane
