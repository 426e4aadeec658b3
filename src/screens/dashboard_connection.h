#pragma once

#include "screens/dashboard_presenter.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <QCoroTask>

#include <optional>

namespace norvane {

class MessageQueue;
class StatusStream;

// The dashboard's side of the tunnel: follows the status reports and the kill switch, restores
// the connected product after a restart, connects, disconnects and learns the public address.
// Failures of the actions end as messages in the queue it is given.
class DashboardConnection : public QObject {
    Q_OBJECT

public:
    explicit DashboardConnection(MessageQueue& messages, QObject* parent = nullptr);

    bool isToggling() const { return isToggling_; }
    // The tunnel's last status text in lower case; "disconnected" at first.
    QString vpnStatus() const { return vpnStatus_; }
    bool isConnected() const;
    std::optional<qint64> connectedProductId() const { return connectedProductId_; }
    std::optional<QString> connectedServerKey() const { return connectedServerKey_; }
    QString publicIp() const { return publicIp_; }
    bool killSwitchEngaged() const { return killSwitchEngaged_; }
    ConnectionFields fields() const;

    // Asks the tunnel's status; with the tunnel up, marks the stored product and server as the
    // connected ones, re-arms the kill-switch monitor and asks the public address; else forgets
    // the stored connection. A failed query changes nothing.
    QCoro::Task<> restore();
    // Connects `product` (or disconnects it when it is the connected one).
    QCoro::Task<> toggle(QJsonObject product, std::optional<QString> serverKey);
    QCoro::Task<> disconnect();
    QCoro::Task<> fetchPublicIp();
    // For sign-out: refuses new connects, waits for one under way to end, then stops the tunnel
    // if one is up, was being started or holds the kill switch. Answers whether it stopped one.
    QCoro::Task<bool> shutDown();
    // After a sign-out that left the session in place (the token could not be removed): takes
    // connects again.
    void reopen() { shuttingDown_ = false; }

signals:
    void isTogglingChanged();
    void vpnStatusChanged();
    void connectedProductIdChanged();
    void connectedServerKeyChanged();
    void publicIpChanged();
    void killSwitchEngagedChanged();

private:
    void setToggling(bool value);
    void setVpnStatus(const QString& statusText);
    void setConnected(std::optional<qint64> productId, std::optional<QString> serverKey);
    void setPublicIp(const QString& value);
    void setKillSwitchEngaged(bool value);
    // The route out may have changed: drops the address unless the tunnel carries the traffic.
    void addressChanged();
    QCoro::Task<> connectProduct(QJsonObject product, std::optional<QString> serverKey);
    QCoro::Task<> disconnectProduct();
    QCoro::Task<> afterRefusedPermission(QJsonObject product);
    QCoro::Task<> fetchPublicIpLater();
    QCoro::Task<> forgetStoredConnection();

    MessageQueue& messages_;
    StatusStream* statusStream_ = nullptr;
    bool isToggling_ = false;
    bool shuttingDown_ = false;
    QString vpnStatus_ = QStringLiteral("disconnected");
    std::optional<qint64> connectedProductId_;
    std::optional<QString> connectedServerKey_;
    QString publicIp_;
    quint64 addressEpoch_ = 0;  // counts the changes of the route out (see addressChanged)
    bool killSwitchEngaged_ = false;
};

}  // namespace norvane
