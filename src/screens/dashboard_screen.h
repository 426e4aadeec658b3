#pragma once

#include <QtQml/qqmlregistration.h>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <QCoroTask>

#include <memory>
#include <optional>

namespace norvane {

class StatusStream;

// The dashboard's state: the account's products, servers and plans, the tunnel's status, the
// connected product, the public address, the busy flags and the transient messages, plus every
// action the dashboard's controls start. Created by the view; on construction it subscribes to
// the tunnel's status reports and starts the start-up restore and the first load.
//
// Modal sheets are the view's: the state asks for them through serverPickerRequested and
// plansSheetRequested, and the view calls back _toggleVpn(product, serverKey) or
// _subscribe(planKey). Results that arrive after the object is destroyed are dropped.
class DashboardScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    // Records as the service returned them (JSON objects), in the service's order.
    Q_PROPERTY(QJsonArray products READ products NOTIFY productsChanged)
    Q_PROPERTY(QJsonArray servers READ servers NOTIFY serversChanged)
    Q_PROPERTY(QJsonArray plans READ plans NOTIFY plansChanged)
    // True until the first load has ended, whatever its outcome; never true again.
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    // A connect or disconnect is under way.
    Q_PROPERTY(bool isToggling READ isToggling NOTIFY isTogglingChanged)
    // A checkout start is under way (including the wait and the reload after it).
    Q_PROPERTY(bool isSubscribing READ isSubscribing NOTIFY isSubscribingChanged)
    // The tunnel's last status text in lower case, e.g. "vpnstage.connected"; "disconnected" at
    // first.
    Q_PROPERTY(QString vpnStatus READ vpnStatus NOTIFY vpnStatusChanged)
    // The connected product's "id" (a number), or null when no product is marked connected.
    Q_PROPERTY(QVariant connectedProductId READ connectedProductId NOTIFY connectedProductIdChanged)
    // The server key of that connection (a string), or null.
    Q_PROPERTY(QVariant connectedServerKey READ connectedServerKey NOTIFY connectedServerKeyChanged)
    // The public address; empty until a query has succeeded and after a disconnect.
    Q_PROPERTY(QString publicIp READ publicIp NOTIFY publicIpChanged)
    // vpnStatus is "vpnstage.connected" or "connected".
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY vpnStatusChanged)
    // A pull-to-refresh load (_refresh) is under way.
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged)
    // The transient message shown now ("" when none) and its colour role: "info" or "error".
    // Each message stays for timings().snackDuration, or until dismissSnack(); queued messages
    // follow one after the other.
    Q_PROPERTY(QString snackText READ snackText NOTIFY snackChanged)
    Q_PROPERTY(QString snackKind READ snackKind NOTIFY snackChanged)

public:
    explicit DashboardScreen(QObject* parent = nullptr);
    ~DashboardScreen() override;

    QJsonArray products() const { return _products; }
    QJsonArray servers() const { return _servers; }
    QJsonArray plans() const { return _plans; }
    bool isLoading() const { return _isLoading; }
    bool isToggling() const { return _isToggling; }
    bool isSubscribing() const { return _isSubscribing; }
    QString vpnStatus() const { return _vpnStatus; }
    QVariant connectedProductId() const;
    QVariant connectedServerKey() const;
    std::optional<qint64> connectedProductIdValue() const { return _connectedProductId; }
    std::optional<QString> connectedServerKeyValue() const { return _connectedServerKey; }
    QString publicIp() const { return _publicIp; }
    bool isConnected() const { return _isConnected(); }
    bool isRefreshing() const { return _isRefreshing; }
    QString snackText() const { return _snackText; }
    QString snackKind() const { return _snackKind; }
    // Messages waiting behind the one shown.
    QStringList pendingSnacks() const;

    // --- What the view's controls start. None of them waits; each runs on its own.
    // A product card's connect button (no server key: the product's "server", else "local"),
    // and the server picker's choice (with the chosen entry's "server_key"). Connecting the
    // product that is connected disconnects it. Ignored while a connect/disconnect runs.
    Q_INVOKABLE void _toggleVpn(const QJsonObject& product);
    Q_INVOKABLE void _toggleVpn(const QJsonObject& product, const QString& serverKey);
    // Emits serverPickerRequested when the product offers servers, else connects directly.
    Q_INVOKABLE void _showServerPicker(const QJsonObject& product);
    Q_INVOKABLE void _disconnect();
    // Sign-out: ends on the sign-in screen.
    Q_INVOKABLE void _logout();
    // Queues an informational message.
    Q_INVOKABLE void _showSnack(const QString& message);
    // Hides the message shown now; the next queued one (if any) follows.
    Q_INVOKABLE void dismissSnack();
    // A product card's "Request Renewal": the reply's "message", else "error", else "Done".
    Q_INVOKABLE void _renewRequest(qint64 productId);
    // "Add Plan" and the trial button: emits plansSheetRequested.
    Q_INVOKABLE void _showPlansSheet();
    // A plan card's button: starts a checkout; ignored while one is under way.
    Q_INVOKABLE void _subscribe(const QString& planKey);
    // Pull-to-refresh: reloads the lists; isRefreshing is true until the load ends.
    Q_INVOKABLE void _refresh();
    // The flagship cards: the Stayport site in the browser.
    Q_INVOKABLE void _openUrl();

    // --- The same operations as awaitable tasks (the invokables above start these).
    QCoro::Task<> _loadDataAndRestoreState();
    QCoro::Task<> _loadData();
    QCoro::Task<> _fetchPublicIp();
    QCoro::Task<> toggleVpn(QJsonObject product, std::optional<QString> serverKey);
    QCoro::Task<> disconnectVpn();
    QCoro::Task<> logout();
    QCoro::Task<> renewRequest(qint64 productId);
    QCoro::Task<> subscribe(QString planKey);

    bool _isConnected() const;

signals:
    void productsChanged();
    void serversChanged();
    void plansChanged();
    void isLoadingChanged();
    void isTogglingChanged();
    void isSubscribingChanged();
    void vpnStatusChanged();
    void connectedProductIdChanged();
    void connectedServerKeyChanged();
    void publicIpChanged();
    void isRefreshingChanged();
    void snackChanged();
    // The view opens the server picker over `product`'s "available_servers" (as they are now);
    // a choice calls _toggleVpn(product, entry.server_key), a dismissal calls nothing.
    void serverPickerRequested(const QJsonObject& product, const QJsonArray& servers);
    // The view opens the plans sheet; a plan button closes it and calls _subscribe(plan_key).
    void plansSheetRequested();

private:
    void initState();
    void _listenVpnStatus();
    void showSnack(const QString& message, const QString& kind);
    void showNextSnack();
    void setProducts(const QJsonArray& value);
    void setServers(const QJsonArray& value);
    void setPlans(const QJsonArray& value);
    void setLoading(bool value);
    void setToggling(bool value);
    void setSubscribing(bool value);
    void setVpnStatus(const QString& statusText);
    void setConnected(std::optional<qint64> productId, std::optional<QString> serverKey);
    void setPublicIp(const QString& value);
    void setRefreshing(bool value);
    QCoro::Task<> refresh();

    QJsonArray _products;
    QJsonArray _servers;
    QJsonArray _plans;
    bool _isLoading = true;
    bool _isToggling = false;
    bool _isSubscribing = false;
    QString _vpnStatus = QStringLiteral("disconnected");
    std::optional<qint64> _connectedProductId;
    std::optional<QString> _connectedServerKey;
    QString _publicIp;
    bool _isRefreshing = false;

    std::unique_ptr<StatusStream> _statusStream;
    struct Snack {
        QString text;
        QString kind;
    };
    QList<Snack> _snackQueue;
    QString _snackText;
    QString _snackKind;
    QTimer _snackTimer;
};

}  // namespace norvane
