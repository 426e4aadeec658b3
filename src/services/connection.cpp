/*
 * Tracks the VPN tunnel and the kill switch for the screens and runs connect, disconnect, restore
 * and shut-down. The visible State is derived from the kill-switch flag, the user's current action
 * and the tunnel stage. Each setter calls emitStateIfChanged, so stateChanged fires only when that
 * derived value moves. The connected product and server key are kept in memory and also as two
 * stored credentials. They are written after a connect and deleted on disconnect, so restore can
 * show them again after a restart. Each route change bumps an epoch that makes late public-address
 * answers be dropped.
 */
#include "services/connection.h"

#include "core/async.h"
#include "core/endpoints.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/timings.h"
#include "services/api_service.h"
#include "services/kill_switch.h"
#include "services/tunnel_status.h"
#include "services/vpn_service.h"

#include <QCoroTimer>

namespace norvane {
namespace {
// Names of the two stored credentials that restore reads back. forgetStoredConnection deletes both
// together.
const QString kProductIdName = QStringLiteral("connected_product_id");
const QString kServerKeyName = QStringLiteral("connected_server_key");
// Shown until the first tunnel stage arrives, while stage_ is still empty.
const QString kInitialStatus = QStringLiteral("disconnected");
}  // namespace

Connection::Connection(VpnService& vpn, ApiService& api, QObject* parent)
    : QObject(parent), vpn_(vpn), api_(api), killSwitchEngaged_(vpn.killSwitchEngaged()) {
    // A failure report changes nothing.
    connect(&vpn_.tunnel(), &TunnelComponent::stageChanged, this,
            [this](TunnelComponent::Stage stage) { setStage(tunnelstatus::reportedStage(stage)); });
    connect(&vpn_.killSwitch(), &KillSwitch::engagedChanged, this,
            &Connection::setKillSwitchEngaged);
    // Starts at the current state, so only a later change emits stateChanged, not construction.
    shownState_ = state();
}

Connection::~Connection() = default;

// --- State -------------------------------------------------------------------------------------

Connection::State Connection::state() const {
    // The order sets the priority. An engaged kill switch shows Blocked even mid-disconnect, and a
    // connected tunnel shows Connected even while a connect action is still running.
    if (killSwitchEngaged_) return State::Blocked;
    if (action_ == Action::Disconnecting) return State::Disconnecting;
    if (isConnected()) return State::Connected;
    if (action_ == Action::Connecting) return State::Connecting;
    return State::Disconnected;
}

QString Connection::vpnStatus() const {
    return stage_ ? tunnelstatus::statusText(*stage_).toLower() : kInitialStatus;
}

bool Connection::isConnected() const { return stage_ == TunnelComponent::Stage::Connected; }

void Connection::emitStateIfChanged() {
    const State now = state();
    if (now == shownState_) return;
    shownState_ = now;
    emit stateChanged();
}

void Connection::setAction(Action action) {
    // Setting the same action again emits nothing.
    if (action_ == action) return;
    action_ = action;
    emit isTogglingChanged();
    emitStateIfChanged();
}

void Connection::setStage(TunnelComponent::Stage stage) {
    if (stage_ == stage) return;
    // Taken before stage_ changes, so a drop out of Connected can be detected below.
    const bool wasConnected = isConnected();
    stage_ = stage;
    emit vpnStatusChanged();
    addressChanged();
    emitStateIfChanged();
    // Only a watched connection that the user did not end counts: a disconnect, a sign-out or a
    // quit disarms the monitor first, and replacing the tunnel (another server) pauses it.
    KillSwitch& killSwitch = vpn_.killSwitch();
    // lost fires only on the step out of Connected. It also needs the monitor to be watching, the
    // user not to have ended the connection, and the switch not to be blocking already.
    if (wasConnected && !isConnected() && killSwitch.monitoring() &&
        !killSwitch.userDisconnected() && !killSwitchEngaged_) {
        emit lost();
    }
}

void Connection::addressChanged() {
    // An answer to a question asked before this change may name the old route's address.
    ++addressEpoch_;
    http::forgetOpenConnections();
    // The address was the tunnel's: with the tunnel gone (or blocked) it is no longer the one
    // the traffic leaves from, and none is shown until it is asked again.
    if (!isConnected() || killSwitchEngaged_) setPublicIp(QString());
}

void Connection::setConnected(std::optional<qint64> productId, std::optional<QString> serverKey) {
    // Each field emits its own signal only when it changes, so clearing fields that are already
    // clear emits nothing.
    if (connectedProductId_ != productId) {
        connectedProductId_ = productId;
        emit connectedProductIdChanged();
    }
    if (connectedServerKey_ != serverKey) {
        connectedServerKey_ = serverKey;
        emit connectedServerKeyChanged();
    }
}

void Connection::setPublicIp(const QString& value) {
    if (publicIp_ == value) return;
    publicIp_ = value;
    emit publicIpChanged();
}

// Engaging or releasing the switch counts as a route change: the epoch moves and a blocked address
// is cleared.
void Connection::setKillSwitchEngaged(bool value) {
    if (killSwitchEngaged_ == value) return;
    killSwitchEngaged_ = value;
    emit killSwitchEngagedChanged();
    addressChanged();
    emitStateIfChanged();
}

// --- Restore and public address ----------------------------------------------------------------

QCoro::Task<> Connection::restore() {
    // Cleared here, so after shutDown the object can be restored and toggled again.
    shuttingDown_ = false;
    try {
        const TunnelComponent::Stage stage = co_await forOwner(this, vpn_.getStage());
        setStage(stage);
        // When not connected, any stored product is stale, so the stored pair is deleted.
        if (!isConnected()) {
            co_await forgetStoredConnection();
            co_return;
        }
        // The tunnel outlived the last run of the client: watch it again.
        vpn_._startKillSwitchMonitor();
        const std::optional<QString> productId =
            co_await forOwner(this, api_.getCredential(kProductIdName));
        const std::optional<QString> serverKey =
            co_await forOwner(this, api_.getCredential(kServerKeyName));
        // A stored id that is not a base-10 integer keeps the server key but no product. With no
        // stored id at all, the previous values stay.
        if (productId) {
            bool isNumber = false;
            const qint64 id = productId->toLongLong(&isNumber, 10);
            setConnected(isNumber ? std::optional<qint64>(id) : std::nullopt, serverKey);
        }
        // Detached, so restore finishes without waiting for the echo service.
        detach(fetchPublicIp());
    } catch (const std::exception& error) {
        logLine(QStringLiteral("VPN status check error: ") + errorText(error));
    }
}

QCoro::Task<> Connection::fetchPublicIp() {
    // The epoch when the question was asked. A route change during the request makes the check
    // below drop the answer.
    const quint64 asked = addressEpoch_;
    try {
        http::Request request;
        request.url = QUrl(endpoints().publicIpUrl);
        // Under the same limit as the account service: a hanging echo service must not leave
        // a query behind for every connect.
        const http::Reply reply =
            co_await forOwner(this, http::send(request, timings().requestTimeout));
        // A non-200 reply leaves the shown address unchanged and logs nothing.
        if (reply.status != 200) co_return;
        const QString address = http::decodeText(reply.contentType, reply.body).trimmed();
        if (addressEpoch_ != asked) co_return;
        setPublicIp(address);
    } catch (const std::exception& error) {
        logLine(QStringLiteral("IP fetch error: ") + errorText(error));
    }
}

// The new address shows once the tunnel carries the traffic; the controls do not wait for it.
QCoro::Task<> Connection::fetchPublicIpLater() {
    co_await forOwner(this, QCoro::sleepFor(timings().afterConnectWait));
    co_await fetchPublicIp();
}

QCoro::Task<> Connection::forgetStoredConnection() {
    // deleteCredential logs and swallows its own failures, so a failed first deletion does not
    // stop the second.
    co_await forOwner(this, api_.deleteCredential(kProductIdName));
    co_await api_.deleteCredential(kServerKeyName);
}

// --- Connect and disconnect --------------------------------------------------------------------

QCoro::Task<> Connection::toggle(ProductTunnel product, std::optional<QString> serverKey) {
    // A toggle while another runs, or any toggle after shutDown began, is ignored rather than
    // queued.
    if (isToggling() || shuttingDown_) co_return;
    // Toggling the product that is connected disconnects it. Any other product, or any product
    // while not connected, connects.
    const bool disconnecting = isConnected() && connectedProductId_ == product.productId;
    setAction(disconnecting ? Action::Disconnecting : Action::Connecting);
    std::optional<QString> failure;
    bool refused = false;
    try {
        if (disconnecting) {
            co_await forOwner(this, disconnectProduct());
        } else {
            // The chosen server wins. Without one, the product's own server is used, for example
            // "local" when its record named none.
            co_await forOwner(
                this, connectProduct(product, serverKey.value_or(product.defaultServerKey)));
        }
    } catch (const ConnectCancelled&) {
        // The user's disconnect overtook the connect: not connected, and nothing to say.
    } catch (const PermissionError&) {
        // Handled after the try, because co_await cannot appear inside a catch handler.
        refused = true;
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    if (refused) {
        co_await forOwner(this, afterRefusedPermission(product));
    } else if (failure) {
        emit failed(QStringLiteral("VPN error: ") + *failure);
    }
    // Reached on every path, including cancellation, so isToggling becomes false again and
    // shutDown's wait can end.
    setAction(Action::None);
}

QCoro::Task<> Connection::disconnectProduct() {
    co_await forOwner(this, vpn_.disconnect());
    co_await forOwner(this, forgetStoredConnection());
    // Cleared only after both the disconnect and the deletion succeed. An exception leaves the old
    // product shown and comes back as failed through toggle.
    setConnected(std::nullopt, std::nullopt);
}

QCoro::Task<> Connection::connectProduct(ProductTunnel product, QString serverKey) {
    // The message is emitted rather than thrown, so toggle sees a normal return and adds no "VPN
    // error" of its own.
    if (product.configToken.isEmpty()) {
        emit failed(QStringLiteral("No config token for this product. Contact admin."));
        co_return;
    }
    const QString config =
        co_await forOwner(this, api_.configFor(product.productId, product.configToken, serverKey));
    co_await forOwner(this, vpn_.connect(config));
    // Set as soon as the tunnel is up. A failed save is logged inside saveCredential and does not
    // undo the connection.
    setConnected(product.productId, serverKey);
    co_await forOwner(this,
                      api_.saveCredential(kProductIdName, QString::number(product.productId)));
    co_await forOwner(this, api_.saveCredential(kServerKeyName, serverKey));
    detach(fetchPublicIpLater());
}

// The system may have asked the user for the permission and started the tunnel meanwhile.
QCoro::Task<> Connection::afterRefusedPermission(ProductTunnel product) {
    try {
        co_await forOwner(this, QCoro::sleepFor(timings().permissionRetryWait));
        const TunnelComponent::Stage stage = co_await forOwner(this, vpn_.getStage());
        if (stage == TunnelComponent::Stage::Connected) {
            // This path stores nothing and records the product's default server, not any server
            // the user chose.
            setConnected(product.productId, product.defaultServerKey);
            detach(fetchPublicIp());
        } else {
            emit failed(QStringLiteral("Please grant VPN permission when prompted and try again."));
        }
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Permission status check error: ") + errorText(error));
    }
}

QCoro::Task<> Connection::disconnect() {
    // Unlike toggle, this has no guard: it runs even during a toggle or a shut-down.
    setAction(Action::Disconnecting);
    try {
        co_await forOwner(this, vpn_.disconnect());
        setConnected(std::nullopt, std::nullopt);
        setPublicIp(QString());
        // Re-read from the VPN service after the disconnect instead of being set to false.
        setKillSwitchEngaged(vpn_.killSwitchEngaged());
        co_await forOwner(this, forgetStoredConnection());
    } catch (const std::exception& error) {
        // The action is released before the signal, so listeners already see the controls free.
        setAction(Action::None);
        emit failed(QStringLiteral("Error disconnecting: ") + errorText(error));
        co_return;
    }
    setAction(Action::None);
}

QCoro::Task<bool> Connection::shutDown() {
    shuttingDown_ = true;
    // Loops because isTogglingChanged also fires when an action starts; each wake checks again
    // until no action is under way.
    while (isToggling()) {
        SignalWait toggled(this, &Connection::isTogglingChanged);
        co_await toggled;
    }
    // Answers false without touching the VPN only when there is no tunnel, no remembered product
    // and no engaged switch. True means a disconnect was sent.
    if (!isConnected() && !connectedProductId_ && !killSwitchEngaged_) co_return false;
    // Not wrapped: an error here propagates to the caller of shutDown.
    co_await vpn_.disconnect();
    co_return true;
}

QCoro::Task<> Connection::disconnectQuietly() {
    try {
        // Every failure is swallowed, including exceptions that do not derive from std::exception.
        co_await vpn_.disconnect();
    } catch (...) {
    }
}

}  // namespace norvane
