/*
 * Keeps the dashboard's view of the VPN connection: the status text from the VPN service's stream,
 * the connected product and server, the public address and the kill switch state. restore picks up
 * a tunnel left by an earlier run from stored credentials. toggle connects or disconnects a
 * product, and disconnect and shutDown take the tunnel down. isToggling_ keeps toggles from
 * overlapping, and shutDown waits for a running one to end. Most coroutines hold a QPointer to
 * this object and stop touching members after an await once it has been destroyed.
 */
#include "screens/dashboard_connection.h"

#include "app/system_tray.h"
#include "core/async.h"
#include "core/endpoints.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/timings.h"
#include "screens/dashboard_messages.h"
#include "services/api_service.h"
#include "services/vpn_service.h"

#include <QPointer>

#include <QCoroSignal>
#include <QCoroTimer>

namespace norvane {
namespace {
// Credential names under which the connected product and server are stored, so restore can find
// them after a restart.
const QString kProductIdName = QStringLiteral("connected_product_id");
const QString kServerKeyName = QStringLiteral("connected_server_key");
constexpr auto kError = MessageQueue::Kind::Error;

bool isNothing(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

qint64 productIdOf(const QJsonObject& product) {
    return product.value(QLatin1String("id")).toInteger();
}

// The product's own server key: its "server", else "local".
QString defaultServerKey(const QJsonObject& product) {
    const QJsonValue server = product.value(QLatin1String("server"));
    // A missing or null "server" gives "local"; a value that is not text gives an empty key.
    return isNothing(server) ? QStringLiteral("local") : server.toString();
}
}  // namespace

DashboardConnection::DashboardConnection(MessageQueue& messages, QObject* parent)
    : QObject(parent), messages_(messages), killSwitchEngaged_(VpnService::killSwitchEngaged()) {
    // A child of this object: the subscription ends with the dashboard. A failure report changes
    // nothing and the subscription stays.
    statusStream_ = VpnService::statusStream().release();
    statusStream_->setParent(this);
    connect(statusStream_, &StatusStream::status, this, &DashboardConnection::setVpnStatus);
    connect(statusStream_, &StatusStream::killSwitchChanged, this,
            &DashboardConnection::setKillSwitchEngaged);
}

// --- Fields ------------------------------------------------------------------------------------

bool DashboardConnection::isConnected() const {
    // Compared in lower case because setVpnStatus lowercases; "VpnStage.Connected" matches the
    // first form.
    return vpnStatus_ == QLatin1String("vpnstage.connected") ||
           vpnStatus_ == QLatin1String("connected");
}

ConnectionFields DashboardConnection::fields() const {
    return {isToggling_, isConnected(), connectedProductId_, connectedServerKey_,
            killSwitchEngaged_};
}

void DashboardConnection::setToggling(bool value) {
    if (isToggling_ == value) return;
    isToggling_ = value;
    emit isTogglingChanged();
}

void DashboardConnection::setVpnStatus(const QString& statusText) {
    // Lowercased before the comparison, so a status that differs only in case emits nothing.
    const QString lower = statusText.toLower();
    if (vpnStatus_ == lower) return;
    vpnStatus_ = lower;
    emit vpnStatusChanged();
}

void DashboardConnection::setConnected(std::optional<qint64> productId,
                                       std::optional<QString> serverKey) {
    // Each field emits its own signal, and only when it changes.
    if (connectedProductId_ != productId) {
        connectedProductId_ = productId;
        emit connectedProductIdChanged();
    }
    if (connectedServerKey_ != serverKey) {
        connectedServerKey_ = serverKey;
        emit connectedServerKeyChanged();
    }
}

void DashboardConnection::setPublicIp(const QString& value) {
    if (publicIp_ == value) return;
    publicIp_ = value;
    emit publicIpChanged();
}

void DashboardConnection::setKillSwitchEngaged(bool value) {
    if (killSwitchEngaged_ == value) return;
    killSwitchEngaged_ = value;
    emit killSwitchEngagedChanged();
}

// --- Restore and public address ----------------------------------------------------------------

QCoro::Task<> DashboardConnection::restore() {
    QPointer<DashboardConnection> self = this;
    try {
        const QString status = co_await VpnService::getStatus();
        if (!self) co_return;
        setVpnStatus(status);
        // Not connected: the stored product and server are removed so a later restore does not use
        // them.
        if (!VpnService::isConnectedStatus(status)) {
            co_await forgetStoredConnection();
            co_return;
        }
        // The tunnel outlived the last run of the client: watch it again.
        VpnService::_startKillSwitchMonitor();
        const std::optional<QString> productId = co_await ApiService::getCredential(kProductIdName);
        const std::optional<QString> serverKey = co_await ApiService::getCredential(kServerKeyName);
        if (!self) co_return;
        if (productId) {
            bool isNumber = false;
            // The id is stored as text. "42" gives 42, and anything that is not a base-10 number
            // leaves the product empty, while the server key is still set.
            const qint64 id = productId->toLongLong(&isNumber, 10);
            setConnected(isNumber ? std::optional<qint64>(id) : std::nullopt, serverKey);
        }
        detach(fetchPublicIp());
    } catch (const std::exception& error) {
        logLine(QStringLiteral("VPN status check error: ") + errorText(error));
    }
}

QCoro::Task<> DashboardConnection::fetchPublicIp() {
    QPointer<DashboardConnection> self = this;
    try {
        http::Request request;
        request.url = QUrl(endpoints().publicIpUrl);
        // Under the same limit as the account service: a hanging echo service must not leave
        // a query behind for every connect.
        const http::Reply reply = co_await http::send(request, timings().requestTimeout);
        // Any status other than 200 keeps the address already shown, with nothing logged.
        if (reply.status != 200) co_return;
        const QString address = http::decodeText(reply.contentType, reply.body).trimmed();
        if (!self) co_return;
        setPublicIp(address);
    } catch (const std::exception& error) {
        logLine(QStringLiteral("IP fetch error: ") + errorText(error));
    }
}

// The new address shows once the tunnel carries the traffic; the controls do not wait for it.
QCoro::Task<> DashboardConnection::fetchPublicIpLater() {
    QPointer<DashboardConnection> self = this;
    co_await QCoro::sleepFor(timings().afterConnectWait);
    if (!self) co_return;
    co_await fetchPublicIp();
}

QCoro::Task<> DashboardConnection::forgetStoredConnection() {
    co_await ApiService::deleteCredential(kProductIdName);
    co_await ApiService::deleteCredential(kServerKeyName);
}

// --- Connect and disconnect --------------------------------------------------------------------

QCoro::Task<> DashboardConnection::toggle(QJsonObject product, std::optional<QString> serverKey) {
    // Returns at once while a toggle runs or after shutDown has begun, so a second click does
    // nothing.
    if (isToggling_ || shuttingDown_) co_return;
    QPointer<DashboardConnection> self = this;
    setToggling(true);
    const qint64 productId = productIdOf(product);
    std::optional<QString> failure;
    try {
        // The connected product disconnects; any other product connects.
        if (isConnected() && connectedProductId_ == productId) {
            co_await disconnectProduct();
        } else {
            co_await connectProduct(product, serverKey);
        }
    } catch (const ConnectCancelled&) {
        // The user's disconnect overtook the connect: not connected, and nothing to say.
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    if (!self) co_return;
    // The failure is recognised by its text. Any error containing "permission", in any case, is
    // checked again after a wait instead of being shown.
    if (failure && failure->toLower().contains(QLatin1String("permission"))) {
        co_await afterRefusedPermission(product);
        if (!self) co_return;
    } else if (failure) {
        messages_.show(QStringLiteral("VPN error: ") + *failure, kError);
    }
    setToggling(false);
}

QCoro::Task<> DashboardConnection::disconnectProduct() {
    QPointer<DashboardConnection> self = this;
    co_await VpnService::disconnect();
    co_await forgetStoredConnection();
    if (!self) co_return;
    setConnected(std::nullopt, std::nullopt);
}

QCoro::Task<> DashboardConnection::connectProduct(QJsonObject product,
                                                  std::optional<QString> serverKey) {
    QPointer<DashboardConnection> self = this;
    const qint64 productId = productIdOf(product);
    const QJsonValue token = product.value(QLatin1String("config_token"));
    // A missing, null or empty token shows its message and returns without throwing, so toggle
    // adds no second message.
    if (isNothing(token) || token.toString().isEmpty()) {
        messages_.show(QStringLiteral("No config token for this product. Contact admin."), kError);
        co_return;
    }
    // The given key, else the product's own. The configuration is looked for cached under product
    // and key, then cached under the product alone, then downloaded and saved under the key.
    const QString key = serverKey.value_or(defaultServerKey(product));
    std::optional<QString> config = co_await ApiService::getConfig(productId, key);
    if (!config) config = co_await ApiService::getConfig(productId);
    if (!config || config->isEmpty()) {
        // The download address is the token plus the key; token "abc" and key "local" give
        // "abc?server=local".
        config =
            co_await VpnService::fetchConfig(token.toString() + QStringLiteral("?server=") + key);
        co_await ApiService::saveConfig(productId, *config, key);
    }
    if (!self) co_return;
    co_await VpnService::connect(*config);
    if (!self) co_return;
    // The connection shows as made before the credentials are saved and the tray icon changes.
    setConnected(productId, key);
    co_await ApiService::saveCredential(kProductIdName, QString::number(productId));
    co_await ApiService::saveCredential(kServerKeyName, key);
    co_await updateTrayIcon(true);
    if (!self) co_return;
    detach(fetchPublicIpLater());
}

// The system may have asked the user for the permission and started the tunnel meanwhile.
QCoro::Task<> DashboardConnection::afterRefusedPermission(QJsonObject product) {
    QPointer<DashboardConnection> self = this;
    try {
        co_await QCoro::sleepFor(timings().permissionRetryWait);
        if (!self) co_return;
        const QString status = co_await VpnService::getStatus();
        if (!self) co_return;
        if (VpnService::isConnectedStatus(status)) {
            // The product's default server key is recorded, since the key of the failed attempt is
            // not passed in.
            setConnected(productIdOf(product), defaultServerKey(product));
            detach(fetchPublicIp());
        } else {
            messages_.show(
                QStringLiteral("Please grant VPN permission when prompted and try again."), kError);
        }
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Permission status check error: ") + errorText(error));
    }
}

QCoro::Task<> DashboardConnection::disconnect() {
    QPointer<DashboardConnection> self = this;
    setToggling(true);
    try {
        co_await VpnService::disconnect();
        if (!self) co_return;
        setConnected(std::nullopt, std::nullopt);
        setPublicIp(QString());
        // Read again from the service, since the kill switch state after a disconnect is the
        // service's to report.
        setKillSwitchEngaged(VpnService::killSwitchEngaged());
        co_await forgetStoredConnection();
        co_await updateTrayIcon(false);
    } catch (const std::exception& error) {
        const QString text = errorText(error);
        if (!self) co_return;
        messages_.show(QStringLiteral("Error disconnecting: ") + text, kError);
    }
    if (!self) co_return;
    setToggling(false);
}

QCoro::Task<bool> DashboardConnection::shutDown() {
    QPointer<DashboardConnection> self = this;
    shuttingDown_ = true;
    // shuttingDown_ is already set, so no new toggle starts while this waits on each
    // isTogglingChanged for the running one to end.
    while (isToggling_) {
        co_await qCoro(this, &DashboardConnection::isTogglingChanged);
        if (!self) co_return false;
    }
    // False when there is nothing to take down: not connected, no recorded product and the kill
    // switch off. True after a disconnect.
    if (!isConnected() && !connectedProductId_ && !killSwitchEngaged_) co_return false;
    co_await VpnService::disconnect();
    co_return true;
}

}  // namespace norvane
