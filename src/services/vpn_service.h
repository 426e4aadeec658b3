#pragma once

#include "core/errors.h"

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

// Drives the WireGuard tunnel component and the kill switch. Static operations; the kill switch's
// state belongs to the KillSwitch object that lives (made in main, or by a test). No operation
// catches the component's failures.
class VpnService {
public:
    VpnService() = delete;

    static QCoro::Task<> init();
    // Starts the tunnel; once it is up, clears an engaged kill switch and arms a new monitor
    // (an older one ends). A disconnect that comes meanwhile wins: the tunnel is stopped again,
    // nothing is armed, and the connect throws ConnectCancelled.
    static QCoro::Task<> connect(QString config);
    // Disarms the monitor, clears the rules (after any engagement under way) and stops the tunnel.
    static QCoro::Task<> disconnect();
    static QCoro::Task<QString> getStatus();
    static std::unique_ptr<StatusStream> statusStream();
    // The connected test: "vpnstage.connected" or "connected", in any letter case.
    static bool isConnectedStatus(const QString& statusText);
    // Whether the kill switch's block rule is in force: from its addition until the rules are
    // cleared. Every StatusStream reports each change as killSwitchChanged.
    static bool killSwitchEngaged();
    static KillSwitch& killSwitch();

    // Downloads the configuration text for "/get-config/" + `configPath` (a token, optionally
    // followed by "?server=" and a server key; both are sent percent-encoded). Fails with
    // "Exception: Failed to fetch config: ..." naming the cause; the token never appears in it.
    static QCoro::Task<QString> fetchConfig(QString configPath);

    // Kill switch: rule changes run one after another, in the order asked for.
    static QCoro::Task<> blockTraffic();
    static QCoro::Task<> unblockTraffic();
    // Watches the connection that is up now (after a connect, or one found up at start); any
    // older monitor ends. Safe to call again.
    static void _startKillSwitchMonitor();

    static inline bool _initialized = false;
    // A monitor is armed and has not ended.
    static bool _monitoring();
    // The last thing asked of the connection was a disconnect.
    static bool _userDisconnected();
};

}  // namespace norvane
