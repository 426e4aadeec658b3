/*
 * Talks to the helper service over D-Bus through a generated proxy. Connect, disconnect,
 * kill-switch clearing and status each await the reply and turn a D-Bus error into the client's
 * own error types. seen_ records whether the helper's bus name has ever had an owner, learned from
 * an early asynchronous NameHasOwner query and from owner-change signals. With it, a
 * ServiceUnknown error splits into never installed and gone away. Owner changes are also relayed
 * as helperLeft and helperBack, and the proxy's status signal as statusChanged.
 */
#include "platform/linux/helper_client.h"

#include "core/errors.h"
#include "helper_proxy.h"
#include "platform/tunnel_component.h"

#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

#include <QCoroDBusPendingReply>

#include <unistd.h>

namespace norvane {
namespace {
// A connect waits for the server's first answer (10 s at most) after wg-quick has run, and for
// the operations queued before it.
constexpr int kCallLimitMs = 60'000;
}  // namespace

QString helper::notInstalledText() {
    return clientError(
               QStringLiteral("The Norvane helper service is not installed. Install the norvane "
                              "package, or run: sudo cmake --install build/dev"))
        .text();
}

QString helper::goneText() {
    return clientError(QStringLiteral("The Norvane helper service stopped; reconnecting to it. Try "
                                      "again in a moment"))
        .text();
}

// Both the effective and the real user id must be 0, so a process that is root in only one of them
// does not count.
bool helper::runsAsRoot() { return geteuid() == 0 && getuid() == 0; }

HelperClient::HelperClient(QDBusConnection bus, QObject* parent)
    : QObject(parent),
      bus_(bus),
      proxy_(std::make_unique<HelperProxy>(QString::fromLatin1(helper::kService),
                                           QString::fromLatin1(helper::kPath), bus)),
      watcher_(QString::fromLatin1(helper::kService), bus,
               QDBusServiceWatcher::WatchForOwnerChange) {
    // Done before any call is made, since the replies carry the helper's own bus types.
    helper::registerBusTypes();
    // Replaces the bus's default reply timeout, which a connect could outlast.
    proxy_->setTimeout(kCallLimitMs);
    // Asked without waiting: the window's first frame does not wait for the system bus.
    if (bus_.isConnected() && bus_.interface() != nullptr) {
        auto* asked = new QDBusPendingCallWatcher(
            bus_.interface()->asyncCall(QStringLiteral("NameHasOwner"),
                                        QString::fromLatin1(helper::kService)),
            this);
        connect(asked, &QDBusPendingCallWatcher::finished, this,
                [this](QDBusPendingCallWatcher* call) {
                    const QDBusPendingReply<bool> reply = *call;
                    // A failed or negative query leaves seen_ as it was, and the owner watcher
                    // below can still set it.
                    if (reply.isValid() && reply.value()) seen_ = true;
                    call->deleteLater();
                });
    }
    connect(&watcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString& oldOwner, const QString& newOwner) {
                // One owner change can report both a leave and a return, in that order, when the
                // name passes straight to a new owner.
                if (!oldOwner.isEmpty()) emit helperLeft();
                if (!newOwner.isEmpty()) {
                    seen_ = true;
                    emit helperBack();
                }
            });
    connect(proxy_.get(), &HelperProxy::StatusChanged, this,
            [this](const QString& state, bool engaged, const QString& interfaceName,
                   qlonglong lastHandshake) {
                emit statusChanged({state, engaged, interfaceName, lastHandshake});
            });
}

HelperClient::~HelperClient() = default;

// The helper's named errors map to typed exceptions first; any other error means the call never
// reached a live helper. That case is reported as not installed when there is no bus connection,
// or on ServiceUnknown before the helper was ever seen. Everything else is reported as the helper
// having gone.
void HelperClient::throwFor(const QDBusError& error) const {
    const QString name = error.name();
    const QString text = error.message();
    if (name == QLatin1String(helper::kNotAuthorized)) throw PermissionError(text);
    if (name == QLatin1String(helper::kInvalidConfiguration)) throw InvalidTunnelConfigError(text);
    if (name == QLatin1String(helper::kNoAnswer)) throw NoServerAnswerError(text);
    if (name == QLatin1String(helper::kBusy)) throw TunnelBusyError(text);
    if (name == QLatin1String(helper::kFailed)) throw Error(text);
    const bool unknown = name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown");
    if (!bus_.isConnected() || (unknown && !seen_)) {
        throw Error(helper::notInstalledText());
    }
    // The helper went away before answering, or is not back yet.
    throw TunnelServiceGoneError(helper::goneText());
}

QCoro::Task<> HelperClient::connectTunnel(QString config) {
    QDBusPendingReply<> reply = proxy_->Connect(config);
    co_await reply;
    if (reply.isError()) throwFor(reply.error());
}

QCoro::Task<QList<RuleOutcome>> HelperClient::disconnect() {
    QDBusPendingReply<QList<RuleOutcome>> reply = proxy_->Disconnect();
    co_await reply;
    // throwFor always throws, so the co_return below runs only on success.
    if (reply.isError()) throwFor(reply.error());
    co_return reply.value();
}

QCoro::Task<QList<RuleOutcome>> HelperClient::clearKillSwitch() {
    QDBusPendingReply<QList<RuleOutcome>> reply = proxy_->ClearKillSwitch();
    co_await reply;
    if (reply.isError()) throwFor(reply.error());
    co_return reply.value();
}

QCoro::Task<HelperClient::Status> HelperClient::status() {
    QDBusPendingReply<QString, bool, QString, qlonglong> reply = proxy_->Status();
    co_await reply;
    if (reply.isError()) throwFor(reply.error());
    // The reply's arguments, in order: state, engaged, interface name, last handshake.
    co_return Status{reply.argumentAt<0>(), reply.argumentAt<1>(), reply.argumentAt<2>(),
                     reply.argumentAt<3>()};
}

}  // namespace norvane
