#pragma once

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

// Drives the WireGuard tunnel component and the kill switch. Static operations over
// process-wide state; no operation catches the component's failures.
class VpnService {
public:
    VpnService() = delete;

    static QCoro::Task<> init();
    static QCoro::Task<> connect(QString config);
    static QCoro::Task<> disconnect();
    static QCoro::Task<QString> getStatus();
    static std::unique_ptr<StatusStream> statusStream();
    // The connected test: "vpnstage.connected" or "connected", in any letter case.
    static bool isConnectedStatus(const QString& statusText);
    // Whether the kill switch's rules are in force: engaged by the monitor, not yet cleared.
    static bool killSwitchEngaged();

    // Downloads the configuration text for "/get-config/" + `configPath` (a token, optionally
    // followed by "?server=" and a server key; both are sent percent-encoded). Fails with
    // "Exception: Failed to fetch config: ..." naming the cause; the token never appears in it.
    static QCoro::Task<QString> fetchConfig(QString configPath);

    // Kill switch.
    static QCoro::Task<> blockTraffic();
    static QCoro::Task<> unblockTraffic();
    static void _startKillSwitchMonitor();

    static inline bool _initialized = false;
    static inline bool _monitoring = false;
    static inline bool _userDisconnected = false;
};

}  // namespace norvane
