#include "screens/dashboard_screen.h"

#include "app/navigation.h"
#include "app/system_tray.h"
#include "core/async.h"
#include "core/endpoints.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/timings.h"
#include "services/api_service.h"
#include "services/vpn_service.h"

#include <QPointer>

#include <QCoroTimer>

namespace norvane {
namespace {
const QString kProductIdName = QStringLiteral("connected_product_id");
const QString kServerKeyName = QStringLiteral("connected_server_key");
const QString kInfo = QStringLiteral("info");
const QString kError = QStringLiteral("error");

bool isNothing(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

qint64 productIdOf(const QJsonObject& product) {
    return product.value(QLatin1String("id")).toInteger();
}

// The product's own server key: its "server", else "local".
QString defaultServerKey(const QJsonObject& product) {
    const QJsonValue server = product.value(QLatin1String("server"));
    return isNothing(server) ? QStringLiteral("local") : server.toString();
}

QString messageText(const QJsonValue& value) {
    if (!value.isString()) {
        throw TypeError(QStringLiteral("TypeError: message is %1, not a string")
                            .arg(http::jsonTypeName(value)));
    }
    return value.toString();
}
}  // namespace

DashboardScreen::DashboardScreen(QObject* parent) : QObject(parent) {
    _snackTimer.setSingleShot(true);
    connect(&_snackTimer, &QTimer::timeout, this, &DashboardScreen::dismissSnack);
    initState();
}

DashboardScreen::~DashboardScreen() = default;

// --- Fields ------------------------------------------------------------------------------------

QVariant DashboardScreen::connectedProductId() const {
    return _connectedProductId ? QVariant::fromValue(*_connectedProductId)
                               : QVariant::fromValue(nullptr);
}

QVariant DashboardScreen::connectedServerKey() const {
    return _connectedServerKey ? QVariant(*_connectedServerKey) : QVariant::fromValue(nullptr);
}

bool DashboardScreen::_isConnected() const {
    return _vpnStatus == QLatin1String("vpnstage.connected") ||
           _vpnStatus == QLatin1String("connected");
}

void DashboardScreen::setProducts(const QJsonArray& value) {
    _products = value;
    emit productsChanged();
}

void DashboardScreen::setServers(const QJsonArray& value) {
    _servers = value;
    emit serversChanged();
}

void DashboardScreen::setPlans(const QJsonArray& value) {
    _plans = value;
    emit plansChanged();
}

void DashboardScreen::setLoading(bool value) {
    if (_isLoading == value) return;
    _isLoading = value;
    emit isLoadingChanged();
}

void DashboardScreen::setToggling(bool value) {
    if (_isToggling == value) return;
    _isToggling = value;
    emit isTogglingChanged();
}

void DashboardScreen::setSubscribing(bool value) {
    if (_isSubscribing == value) return;
    _isSubscribing = value;
    emit isSubscribingChanged();
}

void DashboardScreen::setVpnStatus(const QString& statusText) {
    const QString lower = statusText.toLower();
    if (_vpnStatus == lower) return;
    _vpnStatus = lower;
    emit vpnStatusChanged();
}

void DashboardScreen::setConnected(std::optional<qint64> productId,
                                   std::optional<QString> serverKey) {
    if (_connectedProductId != productId) {
        _connectedProductId = productId;
        emit connectedProductIdChanged();
    }
    if (_connectedServerKey != serverKey) {
        _connectedServerKey = serverKey;
        emit connectedServerKeyChanged();
    }
}

void DashboardScreen::setPublicIp(const QString& value) {
    if (_publicIp == value) return;
    _publicIp = value;
    emit publicIpChanged();
}

void DashboardScreen::setRefreshing(bool value) {
    if (_isRefreshing == value) return;
    _isRefreshing = value;
    emit isRefreshingChanged();
}

// --- Start, status and loading -----------------------------------------------------------------

void DashboardScreen::initState() {
    _listenVpnStatus();
    detach(_loadDataAndRestoreState());
}

void DashboardScreen::_listenVpnStatus() {
    _statusStream = VpnService::statusStream();
    // Owned by this object: the subscription ends with the dashboard. A failure report changes
    // nothing and the subscription stays.
    connect(_statusStream.get(), &StatusStream::status, this, &DashboardScreen::setVpnStatus);
}

QCoro::Task<> DashboardScreen::_loadDataAndRestoreState() {
    QPointer<DashboardScreen> self = this;
    try {
        const QString status = co_await VpnService::getStatus();
        if (!self) co_return;
        setVpnStatus(status);
        if (VpnService::isConnectedStatus(status)) {
            const std::optional<QString> productId =
                co_await ApiService::getCredential(kProductIdName);
            if (!self) co_return;
            const std::optional<QString> serverKey =
                co_await ApiService::getCredential(kServerKeyName);
            if (!self) co_return;
            if (productId) {
                bool isNumber = false;
                const qint64 id = productId->toLongLong(&isNumber, 10);
                setConnected(isNumber ? std::optional<qint64>(id) : std::nullopt, serverKey);
            }
            detach(_fetchPublicIp());
        } else {
            co_await ApiService::deleteCredential(kProductIdName);
            co_await ApiService::deleteCredential(kServerKeyName);
            if (!self) co_return;
        }
    } catch (const std::exception& error) {
        logLine(QStringLiteral("VPN status check error: ") + errorText(error));
    }
    if (!self) co_return;
    co_await _loadData();
}

QCoro::Task<> DashboardScreen::_loadData() {
    QPointer<DashboardScreen> self = this;
    try {
        const QJsonArray products = co_await ApiService::getProducts();
        if (!self) co_return;
        const QJsonArray servers = co_await ApiService::getServers();
        if (!self) co_return;
        const QJsonArray plans = co_await ApiService::getPlans();
        if (!self) co_return;
        detach(ApiService::cacheAllConfigs(products));
        setProducts(products);
        setServers(servers);
        setPlans(plans);
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Load error: ") + errorText(error));
    }
    if (!self) co_return;
    setLoading(false);
}

QCoro::Task<> DashboardScreen::_fetchPublicIp() {
    QPointer<DashboardScreen> self = this;
    try {
        http::Request request;
        request.url = QUrl(endpoints().publicIpUrl);
        // No limit of its own: the echo service is waited for as long as the network takes.
        const std::chrono::milliseconds noTimeLimit{-1};
        const http::Reply reply = co_await http::send(request, noTimeLimit);
        if (reply.status != 200) co_return;
        const QString address = http::decodeText(reply.contentType, reply.body).trimmed();
        if (!self) co_return;
        setPublicIp(address);
    } catch (const std::exception& error) {
        logLine(QStringLiteral("IP fetch error: ") + errorText(error));
    }
}

void DashboardScreen::_refresh() { detach(refresh()); }

QCoro::Task<> DashboardScreen::refresh() {
    QPointer<DashboardScreen> self = this;
    setRefreshing(true);
    co_await _loadData();
    if (!self) co_return;
    setRefreshing(false);
}

// --- Connect, disconnect, sign-out -------------------------------------------------------------

void DashboardScreen::_toggleVpn(const QJsonObject& product) {
    detach(toggleVpn(product, std::nullopt));
}

void DashboardScreen::_toggleVpn(const QJsonObject& product, const QString& serverKey) {
    detach(toggleVpn(product, serverKey));
}

QCoro::Task<> DashboardScreen::toggleVpn(QJsonObject product, std::optional<QString> serverKey) {
    if (_isToggling) co_return;
    QPointer<DashboardScreen> self = this;
    setToggling(true);
    const qint64 productId = productIdOf(product);
    std::optional<QString> failure;
    try {
        if (_isConnected() && _connectedProductId == productId) {
            co_await VpnService::disconnect();
            if (!self) co_return;
            co_await ApiService::deleteCredential(kProductIdName);
            co_await ApiService::deleteCredential(kServerKeyName);
            if (!self) co_return;
            setConnected(std::nullopt, std::nullopt);
        } else {
            const QJsonValue token = product.value(QLatin1String("config_token"));
            if (isNothing(token) || token.toString().isEmpty()) {
                showSnack(QStringLiteral("No config token for this product. Contact admin."),
                          kError);
                setToggling(false);
                co_return;
            }
            const QString key = serverKey.value_or(defaultServerKey(product));
            std::optional<QString> config = co_await ApiService::getConfig(productId, key);
            if (!config) config = co_await ApiService::getConfig(productId);
            if (!self) co_return;
            if (!config || config->isEmpty()) {
                const QString path = token.toString() + QStringLiteral("?server=") + key;
                config = co_await VpnService::fetchConfig(path);
                co_await ApiService::saveConfig(productId, *config, key);
                if (!self) co_return;
            }
            co_await VpnService::connect(*config);
            if (!self) co_return;
            setConnected(productId, key);
            co_await ApiService::saveCredential(kProductIdName, QString::number(productId));
            co_await ApiService::saveCredential(kServerKeyName, key);
            if (!self) co_return;
            co_await QCoro::sleepFor(timings().afterConnectWait);
            if (!self) co_return;
            co_await _fetchPublicIp();
            if (!self) co_return;
            co_await updateTrayIcon(true);
            if (!self) co_return;
        }
    } catch (const std::exception& error) {
        failure = errorText(error);
    }
    if (!self) co_return;
    if (failure && failure->toLower().contains(QLatin1String("permission"))) {
        // The system may have asked the user and started the tunnel meanwhile.
        try {
            co_await QCoro::sleepFor(timings().permissionRetryWait);
            if (!self) co_return;
            const QString status = co_await VpnService::getStatus();
            if (!self) co_return;
            if (VpnService::isConnectedStatus(status)) {
                setConnected(productId, defaultServerKey(product));
                co_await _fetchPublicIp();
                if (!self) co_return;
            } else {
                showSnack(
                    QStringLiteral("Please grant VPN permission when prompted and try again."),
                    kError);
            }
        } catch (const std::exception& error) {
            logLine(QStringLiteral("Permission status check error: ") + errorText(error));
        }
        if (!self) co_return;
    } else if (failure) {
        showSnack(QStringLiteral("VPN error: ") + *failure, kError);
    }
    setToggling(false);
}

void DashboardScreen::_showServerPicker(const QJsonObject& product) {
    const QJsonArray servers = product.value(QLatin1String("available_servers")).toArray();
    if (servers.isEmpty()) {
        detach(toggleVpn(product, std::nullopt));
        return;
    }
    emit serverPickerRequested(product, servers);
}

void DashboardScreen::_disconnect() { detach(disconnectVpn()); }

QCoro::Task<> DashboardScreen::disconnectVpn() {
    QPointer<DashboardScreen> self = this;
    setToggling(true);
    try {
        co_await VpnService::disconnect();
        if (!self) co_return;
        setConnected(std::nullopt, std::nullopt);
        setPublicIp(QString());
        co_await ApiService::deleteCredential(kProductIdName);
        co_await ApiService::deleteCredential(kServerKeyName);
        if (!self) co_return;
        co_await updateTrayIcon(false);
        if (!self) co_return;
    } catch (const std::exception& error) {
        const QString text = errorText(error);
        if (!self) co_return;
        showSnack(QStringLiteral("Error disconnecting: ") + text, kError);
    }
    setToggling(false);
}

void DashboardScreen::_logout() { detach(logout()); }

QCoro::Task<> DashboardScreen::logout() {
    QPointer<DashboardScreen> self = this;
    if (_isConnected()) {
        try {
            co_await VpnService::disconnect();
            co_await QCoro::sleepFor(timings().signOutWait);
        } catch (const std::exception& error) {
            logLine(QStringLiteral("Disconnect error on logout: ") + errorText(error));
        }
    }
    co_await ApiService::deleteCredential(kProductIdName);
    co_await ApiService::deleteCredential(kServerKeyName);
    try {
        co_await ApiService::deleteToken();
    } catch (const std::exception& error) {
        // The session stays: so do the cached configurations and the dashboard.
        logLine(QStringLiteral("Logout error: ") + errorText(error));
        co_return;
    }
    co_await ApiService::clearConfigs();
    if (!self) co_return;
    Navigation::instance()->replace(QStringLiteral("login"));
}

// --- Messages ----------------------------------------------------------------------------------

void DashboardScreen::_showSnack(const QString& message) { showSnack(message, kInfo); }

void DashboardScreen::showSnack(const QString& message, const QString& kind) {
    _snackQueue.append({message, kind});
    if (!_snackTimer.isActive() && _snackText.isEmpty()) showNextSnack();
}

void DashboardScreen::showNextSnack() {
    if (_snackQueue.isEmpty()) return;
    const Snack next = _snackQueue.takeFirst();
    _snackText = next.text;
    _snackKind = next.kind;
    emit snackChanged();
    _snackTimer.start(timings().snackDuration);
}

void DashboardScreen::dismissSnack() {
    _snackTimer.stop();
    if (!_snackQueue.isEmpty()) {
        showNextSnack();
    } else if (!_snackText.isEmpty()) {
        _snackText.clear();
        _snackKind.clear();
        emit snackChanged();
    }
}

QStringList DashboardScreen::pendingSnacks() const {
    QStringList texts;
    for (const Snack& snack : _snackQueue) texts.append(snack.text);
    return texts;
}

// --- Renewal, plans and checkout ---------------------------------------------------------------

void DashboardScreen::_renewRequest(qint64 productId) { detach(renewRequest(productId)); }

QCoro::Task<> DashboardScreen::renewRequest(qint64 productId) {
    QPointer<DashboardScreen> self = this;
    try {
        const QJsonObject reply = co_await ApiService::renewRequest(productId);
        if (!self) co_return;
        const QJsonValue message = reply.value(QLatin1String("message"));
        const QJsonValue error = reply.value(QLatin1String("error"));
        if (!isNothing(message)) {
            showSnack(messageText(message), kInfo);
        } else if (!isNothing(error)) {
            showSnack(messageText(error), kError);
        } else {
            showSnack(QStringLiteral("Done"), kInfo);
        }
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Renewal error: ") + errorText(error));
    }
}

void DashboardScreen::_showPlansSheet() { emit plansSheetRequested(); }

void DashboardScreen::_subscribe(const QString& planKey) { detach(subscribe(planKey)); }

QCoro::Task<> DashboardScreen::subscribe(QString planKey) {
    if (_isSubscribing) co_return;
    QPointer<DashboardScreen> self = this;
    setSubscribing(true);
    try {
        const QJsonObject result = co_await ApiService::startSubscription(planKey);
        if (!self) co_return;
        const QJsonValue success = result.value(QLatin1String("success"));
        if (success.isBool() && success.toBool()) {
            showSnack(QStringLiteral("Opening Stripe checkout… complete payment then return here."),
                      kInfo);
            co_await QCoro::sleepFor(timings().checkoutReloadWait);
            if (!self) co_return;
            co_await _loadData();
            if (!self) co_return;
        } else {
            const QJsonValue error = result.value(QLatin1String("error"));
            showSnack(isNothing(error)
                          ? QStringLiteral("Could not open checkout. Please try again.")
                          : messageText(error),
                      kError);
        }
    } catch (const std::exception& error) {
        const QString text = errorText(error);
        if (!self) co_return;
        showSnack(QStringLiteral("Error: ") + text, kError);
    }
    setSubscribing(false);
}

void DashboardScreen::_openUrl() { detach(ApiService::openUrl()); }

}  // namespace norvane
