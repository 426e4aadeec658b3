#pragma once

#include "platform/tunnel_component.h"
#include "services/catalogue_records.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <QCoroTask>

#include <optional>

namespace norvane {

class ApiService;
class VpnService;

// The one owner of the connection in the client: what the tunnel is doing, which product and
// server it carries, the address the traffic leaves from and whether the kill switch holds it
// back, with the actions that change them. The composition root makes one; the dashboard and the
// tray read it and ask it to connect and disconnect.
//
// The tunnel's stage comes, typed, from the tunnel component's reports and from the status
// queries of a restore; the status text ("VpnStage.connected", in lower case as vpnStatus) is
// derived from it for the status card alone. An action's failure ends as a `failed` message for
// whoever shows them.
class Connection : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    // The tunnel's last status text in lower case; "disconnected" until the tunnel has told one.
    Q_PROPERTY(QString vpnStatus READ vpnStatus NOTIFY vpnStatusChanged)
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY vpnStatusChanged)
    Q_PROPERTY(bool isToggling READ isToggling NOTIFY isTogglingChanged)
    Q_PROPERTY(bool killSwitchEngaged READ killSwitchEngaged NOTIFY killSwitchEngagedChanged)
    Q_PROPERTY(QString publicIp READ publicIp NOTIFY publicIpChanged)

public:
    // What the user sees of the connection, in this order of precedence: the kill switch holds
    // traffic back; a disconnect is under way; the tunnel is up; a connect is under way; down.
    enum class State { Disconnected, Connecting, Connected, Disconnecting, Blocked };
    Q_ENUM(State)

    Connection(VpnService& vpn, ApiService& api, QObject* parent = nullptr);
    ~Connection() override;

    State state() const;
    QString vpnStatus() const;
    // The connected test applied to vpnStatus.
    bool isConnected() const;
    bool isToggling() const { return action_ != Action::None; }
    bool killSwitchEngaged() const { return killSwitchEngaged_; }
    std::optional<qint64> connectedProductId() const { return connectedProductId_; }
    std::optional<QString> connectedServerKey() const { return connectedServerKey_; }
    // The public address; empty until a query has succeeded, and whenever the route out changed
    // since (the tunnel went down or the kill switch holds traffic back).
    QString publicIp() const { return publicIp_; }

    // A new session follows the connection (the dashboard's start): takes connects again, asks
    // the tunnel's status; with the tunnel up, marks the stored product and server as the
    // connected ones, re-arms the kill-switch monitor and asks the public address; else forgets
    // the stored connection. A failed query changes nothing but the log.
    QCoro::Task<> restore();
    // Connects `product` on `serverKey` (its own server when none), or disconnects it when it is
    // the connected one. Ignored while an action runs or after shutDown().
    QCoro::Task<> toggle(ProductTunnel product, std::optional<QString> serverKey);
    // Disconnects whatever is up (the dashboard's button, the tray's menu). A failure ends as a
    // `failed` message.
    QCoro::Task<> disconnect();
    // Asks the public address (the echo service); a failure is logged.
    QCoro::Task<> fetchPublicIp();
    // For sign-out: refuses new connects, waits for one under way to end, then stops the tunnel
    // if one is up, was being started or holds the kill switch. Answers whether it stopped one.
    // A failure to stop is thrown.
    QCoro::Task<bool> shutDown();
    // After a sign-out that left the session in place (the token could not be removed): takes
    // connects again.
    void reopen() { shuttingDown_ = false; }
    // For quit: stops the tunnel and clears the rules; the outcome does not matter to anyone.
    QCoro::Task<> disconnectQuietly();

signals:
    void stateChanged();
    void vpnStatusChanged();
    void isTogglingChanged();
    void killSwitchEngagedChanged();
    void connectedProductIdChanged();
    void connectedServerKeyChanged();
    void publicIpChanged();
    // A connection that was up and watched went down without the user asking.
    void lost();
    // An action failed; `message` is the text to show the user.
    void failed(const QString& message);

private:
    enum class Action { None, Connecting, Disconnecting };

    void setAction(Action action);
    void setStage(TunnelComponent::Stage stage);
    void setConnected(std::optional<qint64> productId, std::optional<QString> serverKey);
    void setPublicIp(const QString& value);
    void setKillSwitchEngaged(bool value);
    void emitStateIfChanged();
    // The route out may have changed: drops the address unless the tunnel carries the traffic.
    void addressChanged();
    QCoro::Task<> connectProduct(ProductTunnel product, QString serverKey);
    QCoro::Task<> disconnectProduct();
    QCoro::Task<> afterRefusedPermission(ProductTunnel product);
    QCoro::Task<> fetchPublicIpLater();
    QCoro::Task<> forgetStoredConnection();

    VpnService& vpn_;
    ApiService& api_;
    Action action_ = Action::None;
    bool shuttingDown_ = false;
    // The tunnel's stage as last told (a report, or the answer to a query), none at first.
    std::optional<TunnelComponent::Stage> stage_;
    std::optional<qint64> connectedProductId_;
    std::optional<QString> connectedServerKey_;
    QString publicIp_;
    quint64 addressEpoch_ = 0;  // counts the changes of the route out (see addressChanged)
    bool killSwitchEngaged_ = false;
    State shownState_ = State::Disconnected;
};

}  // namespace norvane
