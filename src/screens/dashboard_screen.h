#pragma once

#include "screens/dashboard_catalogue.h"
#include "screens/dashboard_messages.h"
#include "screens/dashboard_models.h"
#include "screens/dashboard_presenter.h"
#include "services/connection.h"

#include <QtQml/qqmlregistration.h>
#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <QCoroTask>

#include <optional>

namespace norvane {

class ApiService;
class Navigation;
class SessionEvents;

// The dashboard's state: what the view draws and every action its controls start. Created by
// the view; on construction it subscribes to the tunnel's status reports and starts the
// start-up restore and the first load. Three parts do the work: the catalogue (the lists), the
// connection (the tunnel) and the message queue; this object joins them and signs out.
//
// Modal sheets are the view's: the state asks for them through serverPickerRequested and
// plansSheetRequested, and the view calls back _toggleVpn(productId, serverKey) or
// _subscribe(planKey). Results that arrive after the object is destroyed are dropped.
class DashboardScreen : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the screen factory")
    // The lists, in the service's order.
    Q_PROPERTY(norvane::ProductListModel* products READ products CONSTANT)
    Q_PROPERTY(norvane::ServerListModel* servers READ servers CONSTANT)
    Q_PROPERTY(norvane::PlanListModel* plans READ plans CONSTANT)
    // The entries of the server picker opened last.
    Q_PROPERTY(norvane::ServerPickerModel* pickerServers READ pickerServers CONSTANT)
    // True until the first load has ended, whatever its outcome; never true again.
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY isLoadingChanged)
    // A connect or disconnect is under way.
    Q_PROPERTY(bool isToggling READ isToggling NOTIFY isTogglingChanged)
    // A checkout start is under way (including the wait and the reload after it).
    Q_PROPERTY(bool isSubscribing READ isSubscribing NOTIFY isSubscribingChanged)
    // The tunnel's last status text in lower case; "disconnected" at first.
    Q_PROPERTY(QString vpnStatus READ vpnStatus NOTIFY vpnStatusChanged)
    // The connected product's "id" (a number), or null when no product is marked connected.
    Q_PROPERTY(QVariant connectedProductId READ connectedProductId NOTIFY connectedProductIdChanged)
    // The server key of that connection (a string), or null.
    Q_PROPERTY(QVariant connectedServerKey READ connectedServerKey NOTIFY connectedServerKeyChanged)
    // The public address; empty until a query has succeeded and after a disconnect.
    Q_PROPERTY(QString publicIp READ publicIp NOTIFY publicIpChanged)
    // vpnStatus is "vpnstage.connected" or "connected".
    Q_PROPERTY(bool isConnected READ isConnected NOTIFY vpnStatusChanged)
    // The kill switch holds its blocking rules (the tunnel dropped without a disconnect).
    Q_PROPERTY(bool killSwitchEngaged READ killSwitchEngaged NOTIFY killSwitchEngagedChanged)
    // A pull-to-refresh load or a retry is under way.
    Q_PROPERTY(bool isRefreshing READ isRefreshing NOTIFY isRefreshingChanged)
    // The status card as drawn now.
    Q_PROPERTY(norvane::StatusCardView statusCard READ statusCard NOTIFY statusCardChanged)
    // Where the empty-account card would stand: what went wrong while no list has arrived yet.
    Q_PROPERTY(QString loadError READ loadError NOTIFY loadStateChanged)
    Q_PROPERTY(bool loadErrorVisible READ loadErrorVisible NOTIFY loadStateChanged)
    // The empty-account and flagship cards: only for an account that truly has no products.
    Q_PROPERTY(bool emptyAccountVisible READ emptyAccountVisible NOTIFY loadStateChanged)
    // "Add Plan" beside the caption: while the account shows no products.
    Q_PROPERTY(bool addPlanVisible READ addPlanVisible NOTIFY loadStateChanged)
    // The plans sheet: "Loading plans..." while it has no plans and no load failed; the error
    // with its Retry when the lists could not be loaded.
    Q_PROPERTY(bool plansLoadingVisible READ plansLoadingVisible NOTIFY loadStateChanged)
    Q_PROPERTY(bool plansErrorVisible READ loadErrorVisible NOTIFY loadStateChanged)
    // The transient message shown now ("" when none), its kind ("info", "error") and colour.
    Q_PROPERTY(QString snackText READ snackText NOTIFY snackChanged)
    Q_PROPERTY(QString snackKind READ snackKind NOTIFY snackChanged)
    Q_PROPERTY(QColor snackColor READ snackColor NOTIFY snackChanged)
    Q_PROPERTY(QString flagshipLinkText READ flagshipLinkText CONSTANT)
    Q_PROPERTY(QString flagshipButtonText READ flagshipButtonText CONSTANT)

public:
    DashboardScreen(ApiService& api, Connection& connection, Navigation& navigation,
                    SessionEvents& sessionEvents, QObject* parent = nullptr);
    ~DashboardScreen() override;

    ProductListModel* products() const { return catalogue_.products(); }
    ServerListModel* servers() const { return catalogue_.servers(); }
    PlanListModel* plans() const { return catalogue_.plans(); }
    ServerPickerModel* pickerServers() const { return &pickerServers_; }
    bool isLoading() const { return catalogue_.isLoading(); }
    bool isToggling() const { return connection_.isToggling(); }
    bool isSubscribing() const { return _isSubscribing; }
    QString vpnStatus() const { return connection_.vpnStatus(); }
    QVariant connectedProductId() const;
    QVariant connectedServerKey() const;
    std::optional<qint64> connectedProductIdValue() const {
        return connection_.connectedProductId();
    }
    std::optional<QString> connectedServerKeyValue() const {
        return connection_.connectedServerKey();
    }
    QString publicIp() const { return connection_.publicIp(); }
    bool isConnected() const { return _isConnected(); }
    bool killSwitchEngaged() const { return connection_.killSwitchEngaged(); }
    bool isRefreshing() const { return catalogue_.isRefreshing(); }
    StatusCardView statusCard() const { return statusCard_; }
    QString loadError() const { return catalogue_.loadError(); }
    bool loadErrorVisible() const { return !catalogue_.loadError().isEmpty(); }
    bool emptyAccountVisible() const;
    bool addPlanVisible() const { return !isLoading() && products()->rowCount() == 0; }
    bool plansLoadingVisible() const;
    QString snackText() const { return messages_.text(); }
    QString snackKind() const { return messages_.kind(); }
    QColor snackColor() const;
    QString flagshipLinkText() const { return presenter::flagshipLinkText(); }
    QString flagshipButtonText() const { return presenter::flagshipButtonText(); }
    // Messages waiting behind the one shown.
    QStringList pendingSnacks() const { return messages_.pending(); }

    // --- What the view's controls start. None of them waits; each runs on its own.
    // A product card's connect button (no server key: the product's "server", else "local"),
    // and the server picker's choice (with the chosen entry's "server_key"). Connecting the
    // product that is connected disconnects it. Ignored while a connect/disconnect runs.
    // The view names a product by its id; the record stays here.
    Q_INVOKABLE void _toggleVpn(qint64 productId);
    Q_INVOKABLE void _toggleVpn(qint64 productId, const QString& serverKey);
    // Emits serverPickerRequested when the product offers servers, else connects directly.
    Q_INVOKABLE void _showServerPicker(qint64 productId);
    // The same for a product that need not be in the list shown.
    void _toggleVpn(const Product& product);
    void _toggleVpn(const Product& product, const QString& serverKey);
    void _showServerPicker(const Product& product);
    Q_INVOKABLE void _disconnect();
    // Sign-out: ends on the sign-in screen.
    Q_INVOKABLE void _logout();
    // Queues an informational message.
    Q_INVOKABLE void _showSnack(const QString& message);
    // Hides the message shown now; the next queued one (if any) follows.
    Q_INVOKABLE void dismissSnack() { messages_.dismiss(); }
    // A product card's "Request Renewal": the reply's "message", else "error", else "Done".
    Q_INVOKABLE void _renewRequest(qint64 productId);
    // "Add Plan" and the trial button: emits plansSheetRequested.
    Q_INVOKABLE void _showPlansSheet();
    // A plan card's button: starts a checkout; ignored while one is under way.
    Q_INVOKABLE void _subscribe(const QString& planKey);
    // Pull-to-refresh and the Retry buttons: reloads the lists; isRefreshing is true until the
    // load ends. Ignored while one runs.
    Q_INVOKABLE void _refresh();
    // The flagship cards: the Stayport site in the browser.
    Q_INVOKABLE void _openUrl();

    // --- The same operations as awaitable tasks (the invokables above start these).
    QCoro::Task<> _loadDataAndRestoreState();
    QCoro::Task<> _loadData();
    QCoro::Task<> _fetchPublicIp();
    QCoro::Task<> toggleVpn(Product product, std::optional<QString> serverKey);
    QCoro::Task<> disconnectVpn();
    QCoro::Task<> logout();
    QCoro::Task<> renewRequest(qint64 productId);
    QCoro::Task<> subscribe(QString planKey);

    bool _isConnected() const { return connection_.isConnected(); }

signals:
    void isLoadingChanged();
    void isTogglingChanged();
    void isSubscribingChanged();
    void vpnStatusChanged();
    void connectedProductIdChanged();
    void connectedServerKeyChanged();
    void publicIpChanged();
    void killSwitchEngagedChanged();
    void isRefreshingChanged();
    void statusCardChanged();
    void loadStateChanged();
    void snackChanged();
    // The view opens the server picker over pickerServers (the product's "available_servers"
    // as they are now); a choice calls _toggleVpn(productId, serverKey), a dismissal nothing.
    void serverPickerRequested(qint64 productId);
    // The view opens the plans sheet; a plan button closes it and calls _subscribe(plan_key).
    void plansSheetRequested();

private:
    void initState();
    void connectionChanged();
    void setSubscribing(bool value);
    // Sign-out, by the user or because the service ended the session (then `notice` is shown
    // on the sign-in screen and a token that cannot be deleted does not keep the dashboard).
    QCoro::Task<> signOut(QString notice);

    ApiService& api_;
    Connection& connection_;
    Navigation& navigation_;
    MessageQueue messages_;
    CatalogueLoader catalogue_;
    mutable ServerPickerModel pickerServers_;
    StatusCardView statusCard_;
    bool _isSubscribing = false;
    bool signingOut_ = false;
};

}  // namespace norvane
