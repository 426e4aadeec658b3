/*
 * Joins the catalogue loader, the connection and the message queue into one QML-facing state. The
 * constructor re-emits their signals as this object's property notifications. It routes every
 * change that can alter a card into connectionChanged, which rebuilds ConnectionFields and passes
 * them to the product model and the status card. View actions that name a product by id look it up
 * in the list model and start a detached coroutine. signOut is the single way out to the login
 * screen, and its guard lets it run once.
 */
#include "screens/dashboard_screen.h"

#include "app/navigation.h"
#include "app/theme.h"
#include "core/async.h"
#include "core/errors.h"
#include "core/http_client.h"
#include "core/log.h"
#include "core/timings.h"
#include "screens/login_screen.h"
#include "services/api_service.h"
#include "services/session_events.h"

#include <QPointer>

#include <QCoroTimer>

namespace norvane {
namespace {
// Stored credential names for the marked connection; sign-out deletes both before the token.
const QString kProductIdName = QStringLiteral("connected_product_id");
const QString kServerKeyName = QStringLiteral("connected_server_key");
constexpr auto kInfo = MessageQueue::Kind::Info;
constexpr auto kError = MessageQueue::Kind::Error;

bool isNothing(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

// Throws instead of showing a non-text value. Example: an "error" of 5 produces a TypeError that
// names its JSON type.
QString messageText(const QJsonValue& value) {
    if (!value.isString()) {
        throw TypeError(QStringLiteral("TypeError: message is %1, not a string")
                            .arg(http::jsonTypeName(value)));
    }
    return value.toString();
}
}  // namespace

DashboardScreen::DashboardScreen(ApiService& api, Connection& connection, Navigation& navigation,
                                 SessionEvents& sessionEvents, QObject* parent)
    : QObject(parent),
      api_(api),
      connection_(connection),
      navigation_(navigation),
      messages_(this),
      catalogue_(api, messages_, this) {
    // One queue signal covers snackText, snackKind and snackColor together.
    connect(&messages_, &MessageQueue::changed, this, &DashboardScreen::snackChanged);

    connect(&catalogue_, &CatalogueLoader::loadingChanged, this,
            &DashboardScreen::isLoadingChanged);
    connect(&catalogue_, &CatalogueLoader::refreshingChanged, this,
            &DashboardScreen::isRefreshingChanged);
    // Every load-state property notifies through loadStateChanged, and any of these three
    // catalogue signals can change them.
    for (auto signal : {&CatalogueLoader::loadingChanged, &CatalogueLoader::listsChanged,
                        &CatalogueLoader::loadErrorChanged}) {
        connect(&catalogue_, signal, this, &DashboardScreen::loadStateChanged);
    }
    // New lists can change the cards: the status card takes the server name from the server list,
    // and new product rows need the current fields.
    connect(&catalogue_, &CatalogueLoader::listsChanged, this, &DashboardScreen::connectionChanged);
    // One handler serves both the loader's end of session and a 401 from any request. signOut's
    // signingOut_ guard makes a second trigger do nothing.
    const auto sessionEnded = [this] { detach(signOut(LoginScreen::sessionEndedNotice())); };
    connect(&catalogue_, &CatalogueLoader::sessionEnded, this, sessionEnded);
    // Any request of this session answered 401 (a renewal, a checkout): the session is over.
    connect(&sessionEvents, &SessionEvents::rejected, this, sessionEnded,
            Qt::QueuedConnection);

    // The connection's failures are this screen's messages while it is shown.
    connect(&connection_, &Connection::failed, this,
            [this](const QString& message) { messages_.show(message, kError); });
    connect(&connection_, &Connection::isTogglingChanged, this,
            &DashboardScreen::isTogglingChanged);
    connect(&connection_, &Connection::vpnStatusChanged, this, &DashboardScreen::vpnStatusChanged);
    connect(&connection_, &Connection::connectedProductIdChanged, this,
            &DashboardScreen::connectedProductIdChanged);
    connect(&connection_, &Connection::connectedServerKeyChanged, this,
            &DashboardScreen::connectedServerKeyChanged);
    connect(&connection_, &Connection::publicIpChanged, this, &DashboardScreen::publicIpChanged);
    connect(&connection_, &Connection::killSwitchEngagedChanged, this,
            &DashboardScreen::killSwitchEngagedChanged);
    // Each of these signals changes a field that ConnectionFields or the status card reads, so
    // each one recomputes the cards.
    for (auto signal : {&Connection::isTogglingChanged, &Connection::vpnStatusChanged,
                        &Connection::connectedProductIdChanged,
                        &Connection::connectedServerKeyChanged, &Connection::publicIpChanged,
                        &Connection::killSwitchEngagedChanged}) {
        connect(&connection_, signal, this, &DashboardScreen::connectionChanged);
    }
    // Seeds the product model and statusCard_ with the fields as they stand, before any change
    // signal arrives.
    connectionChanged();
    // Runs after every connect, so the signals from the restore and the first load already reach
    // the view.
    initState();
}

DashboardScreen::~DashboardScreen() = default;

// --- Fields ------------------------------------------------------------------------------------

QVariant DashboardScreen::connectedProductId() const {
    const std::optional<qint64> id = connection_.connectedProductId();
    // QML sees null, not 0, when no product is marked.
    return id ? QVariant::fromValue(*id) : QVariant::fromValue(nullptr);
}

QVariant DashboardScreen::connectedServerKey() const {
    const std::optional<QString> key = connection_.connectedServerKey();
    return key ? QVariant(*key) : QVariant::fromValue(nullptr);
}

bool DashboardScreen::emptyAccountVisible() const {
    // Shown only after a load has produced lists with no products; a failed load shows its error
    // here instead.
    return !isLoading() && catalogue_.isLoaded() && products()->rowCount() == 0 &&
           !loadErrorVisible();
}

bool DashboardScreen::plansLoadingVisible() const {
    // Only a list the service has not sent: plans that are all hidden ("pair") are no wait.
    return !catalogue_.hasPlanRecords() && !loadErrorVisible();
}

QColor DashboardScreen::snackColor() const {
    // Any kind other than "error" takes the card border colour.
    return QColor(messages_.kind() == QLatin1String("error") ? palette::kRed
                                                             : palette::kCardBorder);
}

// Only the cards a change of the connection fields touches are redrawn: the product model
// compares each row, the status card is one value.
void DashboardScreen::connectionChanged() {
    // Aggregate order follows ConnectionFields: toggling, connected, product id, server key, kill
    // switch.
    const ConnectionFields fields{connection_.isToggling(), connection_.isConnected(),
                                  connection_.connectedProductId(),
                                  connection_.connectedServerKey(),
                                  connection_.killSwitchEngaged()};
    catalogue_.products()->setConnection(fields);
    StatusCardView card = presenter::statusCard(
        fields, connection_.vpnStatus(), catalogue_.servers()->entries(), connection_.publicIp());
    // No notification when the drawn card is unchanged, for example when a status change yields
    // the same texts.
    if (card == statusCard_) return;
    statusCard_ = std::move(card);
    emit statusCardChanged();
}

void DashboardScreen::setSubscribing(bool value) {
    // Emits only on a real change, so repeated sets cost nothing.
    if (_isSubscribing == value) return;
    _isSubscribing = value;
    emit isSubscribingChanged();
}

// --- Start and loading -------------------------------------------------------------------------

void DashboardScreen::initState() { detach(_loadDataAndRestoreState()); }

QCoro::Task<> DashboardScreen::_loadDataAndRestoreState() {
    // The lists load only after the restore has finished. A restore that throws ends this task
    // before the load starts.
    co_await forOwner(this, connection_.restore());
    co_await _loadData();
}

QCoro::Task<> DashboardScreen::_loadData() { co_await catalogue_.load(); }

QCoro::Task<> DashboardScreen::_fetchPublicIp() { co_await connection_.fetchPublicIp(); }

void DashboardScreen::_refresh() {
    // Only a refresh already under way blocks another; the first load is not checked here.
    if (catalogue_.isRefreshing()) return;
    detach(catalogue_.refresh());
}

// --- Connect, disconnect, sign-out -------------------------------------------------------------

void DashboardScreen::_toggleVpn(qint64 productId) {
    // An id that is not in the list shown is ignored without a message.
    if (const std::optional<Product> product = products()->product(productId)) _toggleVpn(*product);
}

void DashboardScreen::_toggleVpn(qint64 productId, const QString& serverKey) {
    if (const std::optional<Product> product = products()->product(productId)) {
        _toggleVpn(*product, serverKey);
    }
}

void DashboardScreen::_showServerPicker(qint64 productId) {
    if (const std::optional<Product> product = products()->product(productId)) {
        _showServerPicker(*product);
    }
}

void DashboardScreen::_toggleVpn(const Product& product) {
    detach(toggleVpn(product, std::nullopt));
}

void DashboardScreen::_toggleVpn(const Product& product, const QString& serverKey) {
    detach(toggleVpn(product, serverKey));
}

QCoro::Task<> DashboardScreen::toggleVpn(Product product, std::optional<QString> serverKey) {
    co_await connection_.toggle(product.tunnel(), std::move(serverKey));
}

void DashboardScreen::_showServerPicker(const Product& product) {
    // With no servers to pick from there is nothing to show, so the product connects directly
    // without a server key.
    if (product.servers.isEmpty()) {
        detach(toggleVpn(product, std::nullopt));
        return;
    }
    pickerServers_.setServers(product.servers);
    // A product without an id is announced as 0.
    emit serverPickerRequested(product.id.value_or(0));
}

void DashboardScreen::_disconnect() { detach(disconnectVpn()); }

QCoro::Task<> DashboardScreen::disconnectVpn() { co_await connection_.disconnect(); }

void DashboardScreen::_logout() { detach(logout()); }

QCoro::Task<> DashboardScreen::logout() { co_await signOut({}); }

QCoro::Task<> DashboardScreen::signOut(QString notice) {
    // Keeps a user logout and a session-ended sign-out from running together. The flag stays set
    // after a successful sign-out, because the screen is replaced.
    if (signingOut_) co_return;
    signingOut_ = true;
    // Watches for the screen's destruction during the awaits below.
    QPointer<DashboardScreen> self = this;
    // Outlive this screen: a session that ends is left whole.
    ApiService& api = api_;
    Connection& connection = connection_;
    try {
        // A connect under way is let finish first, so that no tunnel, monitor or stored
        // connection outlives the session.
        if (co_await connection.shutDown()) co_await QCoro::sleepFor(timings().signOutWait);
    } catch (const std::exception& error) {
        // A failed shutdown is only logged; sign-out goes on.
        logLine(QStringLiteral("Disconnect error on logout: ") + errorText(error));
    }
    // Deleted before the token, so the stored connection is gone even when the token cannot be
    // deleted.
    co_await api.deleteCredential(kProductIdName);
    co_await api.deleteCredential(kServerKeyName);
    try {
        co_await api.deleteToken();
    } catch (const std::exception& error) {
        logLine(QStringLiteral("Logout error: ") + errorText(error));
        // The session stays: so do the cached configurations and the dashboard. A session the
        // service has ended is left all the same.
        if (notice.isEmpty()) {
            connection.reopen();
            // The guard is reset only on a live screen, so another logout can be tried.
            if (self) signingOut_ = false;
            co_return;
        }
    }
    co_await api.clearConfigs();
    // Configurations are cleared even when the screen is gone; only navigation needs it.
    if (!self) co_return;
    // The notice is "" for a user's own logout.
    navigation_.replace(QStringLiteral("login"), notice);
}

// --- Messages ----------------------------------------------------------------------------------

void DashboardScreen::_showSnack(const QString& message) { messages_.show(message, kInfo); }

// --- Renewal, plans and checkout ---------------------------------------------------------------

void DashboardScreen::_renewRequest(qint64 productId) { detach(renewRequest(productId)); }

QCoro::Task<> DashboardScreen::renewRequest(qint64 productId) {
    try {
        const QJsonObject reply = co_await forOwner(this, api_.renewRequest(productId));
        const QJsonValue message = reply.value(QLatin1String("message"));
        const QJsonValue error = reply.value(QLatin1String("error"));
        // "message" wins over "error", and a null counts as absent. Example: {"message": null,
        // "error": "Expired"} shows "Expired" as an error.
        if (!isNothing(message)) {
            messages_.show(messageText(message), kInfo);
        } else if (!isNothing(error)) {
            messages_.show(messageText(error), kError);
        } else {
            messages_.show(QStringLiteral("Done"), kInfo);
        }
    } catch (const std::exception& error) {
        // Failures, including a non-text message, are only logged; no snack appears.
        logLine(QStringLiteral("Renewal error: ") + errorText(error));
    }
}

void DashboardScreen::_showPlansSheet() { emit plansSheetRequested(); }

void DashboardScreen::_subscribe(const QString& planKey) { detach(subscribe(planKey)); }

QCoro::Task<> DashboardScreen::subscribe(QString planKey) {
    // A second press while a checkout runs is dropped. isSubscribing stays true through the wait
    // and the reload.
    if (_isSubscribing) co_return;
    setSubscribing(true);
    try {
        const QJsonObject result = co_await forOwner(this, api_.startSubscription(planKey));
        const QJsonValue success = result.value(QLatin1String("success"));
        // Only the JSON boolean true counts as success; "true" or 1 takes the error branch.
        if (success.isBool() && success.toBool()) {
            messages_.show(
                QStringLiteral("Opening Stripe checkout… complete payment then return here."),
                kInfo);
            // Waits before reloading so that the lists can reflect a payment completed in the
            // browser.
            co_await forOwner(this, QCoro::sleepFor(timings().checkoutReloadWait));
            co_await forOwner(this, _loadData());
        } else {
            const QJsonValue error = result.value(QLatin1String("error"));
            messages_.show(isNothing(error)
                               ? QStringLiteral("Could not open checkout. Please try again.")
                               : messageText(error),
                           kError);
        }
    } catch (const std::exception& error) {
        // Shows a thrown error, including a non-text "error" value, as a snack.
        messages_.show(QStringLiteral("Error: ") + errorText(error), kError);
    }
    // Reached after success, after a reported failure and after a caught exception alike.
    setSubscribing(false);
}

// Not awaited; the view goes on while the browser opens.
void DashboardScreen::_openUrl() { detach(api_.openUrl()); }

}  // namespace norvane
