/*
 * Serves the bus methods through serve(): each call's reply is delayed, and serveCall checks the
 * caller with the Authority, runs the work coroutine, and turns thrown errors into the interface's
 * typed error names. Calls under way are recorded in inFlight_ by caller bus name, each with a
 * shared abandoned flag, and their callers are watched through callers_. When a caller leaves the
 * bus, its flags are set, so its pending work sends no reply, and the owner's name is cleared if
 * it was that caller. StatusChanged goes out only as a signal targeted at the owner's name, which
 * Connect or Status sets.
 */
#include "helper/helper_service.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/log.h"

namespace norvane {
namespace {

// At most this many refusals are logged in a minute: a caller refused in a loop cannot fill
// the log.
constexpr int kMostRefusalLines = 10;
constexpr qint64 kRefusalWindowMs = 60'000;

// The whole list travels as one QVariant, the reply's single argument.
QVariantList outcomesReply(const QList<RuleOutcome>& outcomes) {
    return {QVariant::fromValue(outcomes)};
}

}  // namespace

HelperService::HelperService(QDBusConnection bus, ConnectionOwner& owner,
                             std::optional<uint> allowedUid, QObject* parent)
    : QObject(parent),
      bus_(bus),
      authority_(bus, allowedUid),
      owner_(owner),
      callers_(QString(), bus, QDBusServiceWatcher::WatchForUnregistration) {
    helper::registerBusTypes();
    // Status changes reach the owner only through sendStatus.
    connect(&owner_, &ConnectionOwner::statusChanged, this, &HelperService::sendStatus);
    connect(&callers_, &QDBusServiceWatcher::serviceUnregistered, this,
            [this](const QString& name) {
                // Work of a caller that left is dropped before its turn.
                for (const ConnectionOwner::Abandoned& abandoned : inFlight_.values(name)) {
                    *abandoned = true;
                }
                inFlight_.remove(name);
                authority_.callerGone(name);
                if (name == ownerName_) ownerName_.clear();
                callers_.removeWatchedService(name);
            });
}

// message() is valid only while the call is being delivered, so it is copied into the coroutine
// before serve returns.
void HelperService::serve(Work work) {
    setDelayedReply(true);
    detach(serveCall(message(), std::move(work)));
}

QCoro::Task<> HelperService::serveCall(QDBusMessage message, Work work) {
    const QString caller = message.service();
    // The same flag is stored in inFlight_ and handed to the work, so a caller leaving the bus is
    // seen inside the work as well.
    Call call{message, 0, std::make_shared<bool>(false)};
    callers_.addWatchedService(caller);
    inFlight_.insert(caller, call.abandoned);
    QDBusMessage reply;
    try {
        call.uid = co_await authority_.requireAuthorized(caller);
        // The caller may have left during the authority check; then the work is skipped and
        // nothing is sent.
        if (*call.abandoned) co_return;
        reply = message.createReply(co_await work(call));
    } catch (const PermissionError& error) {
        logRefusal(
            QStringLiteral("Refused %1 from %2: %3").arg(message.member(), caller, error.text()));
        reply = message.createErrorReply(QString::fromLatin1(helper::kNotAuthorized), error.text());
    } catch (const InvalidConfigurationError& error) {
        reply = message.createErrorReply(QString::fromLatin1(helper::kInvalidConfiguration),
                                         error.text());
    } catch (const NoAnswerError& error) {
        reply = message.createErrorReply(QString::fromLatin1(helper::kNoAnswer), error.text());
    } catch (const BusyError& error) {
        reply = message.createErrorReply(QString::fromLatin1(helper::kBusy), error.text());
    } catch (const Error& error) {
        // Every text thrown in the helper is a fixed one; tools' outputs only reach the log.
        logLine(
            QStringLiteral("%1 from %2 failed: %3").arg(message.member(), caller, error.text()));
        reply = message.createErrorReply(QString::fromLatin1(helper::kFailed), error.text());
    } catch (const std::exception& error) {
        logLine(QStringLiteral("%1 from %2 failed: %3")
                    .arg(message.member(), caller, QString::fromLocal8Bit(error.what())));
        // An unexpected exception's text goes only to the log; the caller gets a generic message.
        reply = message.createErrorReply(
            QString::fromLatin1(helper::kFailed),
            clientError(QStringLiteral("The VPN helper failed; see its log")).text());
    }
    // The lookup matches both the caller and this call's flag, so it removes only this call and
    // keeps the caller's other calls.
    const auto entry = inFlight_.constFind(caller, call.abandoned);
    if (entry != inFlight_.cend()) inFlight_.erase(entry);
    // The caller stays watched while it has other calls or is the owner.
    if (!inFlight_.contains(caller) && caller != ownerName_) callers_.removeWatchedService(caller);
    if (!*call.abandoned) bus_.send(reply);
}

void HelperService::Connect(const QString& config) {
    serve([this, config](Call call) -> QCoro::Task<QVariantList> {
        co_await owner_.connectTunnel(call.uid, config, call.abandoned);
        // The owner is set only after connectTunnel returns; if it throws, the previous owner name
        // is kept.
        ownerName_ = call.message.service();
        callers_.addWatchedService(ownerName_);
        // The changes told while the connect ran had no owner to go to yet (a tunnel that
        // answers at once is already "connected" by now).
        sendStatus(owner_.lastStatus());
        co_return QVariantList();
    });
}

QList<RuleOutcome> HelperService::Disconnect() {
    serve([this](Call call) -> QCoro::Task<QVariantList> {
        co_return outcomesReply(co_await owner_.disconnect(call.uid, call.abandoned));
    });
    // Under a delayed reply the returned value is not sent; the reply comes from serveCall.
    return {};
}

QList<RuleOutcome> HelperService::ClearKillSwitch() {
    serve([this](Call call) -> QCoro::Task<QVariantList> {
        co_return outcomesReply(co_await owner_.clearKillSwitch(call.uid, call.abandoned));
    });
    return {};
}

// The out parameters stay untouched; the delayed reply carries state, engaged, interface name and
// last handshake in that order.
QString HelperService::Status(bool&, QString&, qlonglong&) {
    serve([this](Call call) -> QCoro::Task<QVariantList> {
        // The owner's client asking again (after a restart of either) gets the changes again.
        if (owner_.owner() == call.uid) {
            ownerName_ = call.message.service();
            callers_.addWatchedService(ownerName_);
        }
        const ConnectionOwner::Status status = co_await owner_.status();
        co_return QVariantList{status.state, status.killSwitchEngaged, status.interfaceName,
                               status.lastHandshake};
    });
    return {};
}

void HelperService::sendStatus(const ConnectionOwner::Status& status) {
    // With no owner name, the change is dropped.
    if (ownerName_.isEmpty()) return;
    QDBusMessage signal = QDBusMessage::createTargetedSignal(
        ownerName_, QString::fromLatin1(helper::kPath), QString::fromLatin1(helper::kInterface),
        QStringLiteral("StatusChanged"));
    signal << status.state << status.killSwitchEngaged << status.interfaceName
           << static_cast<qlonglong>(status.lastHandshake);
    bus_.send(signal);
}

void HelperService::logRefusal(const QString& line) {
    // The window restarts when it was never started or is older than a minute. Example: with 12
    // refusals in one minute, the first 10 are logged, the notice follows the 10th, and the last 2
    // are silent.
    if (!refusalWindow_.isValid() || refusalWindow_.elapsed() > kRefusalWindowMs) {
        refusalWindow_.start();
        refusalsLogged_ = 0;
    }
    ++refusalsLogged_;
    if (refusalsLogged_ <= kMostRefusalLines) logLine(line);
    if (refusalsLogged_ == kMostRefusalLines) {
        logLine(QStringLiteral("Further refusals in this minute are not logged"));
    }
}

}  // namespace norvane
