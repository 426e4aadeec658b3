#include "helper_service.h"

#include "core/async.h"
#include "core/errors.h"
#include "core/log.h"
#include "platform/linux/helper_client.h"
#include "platform/linux/wg_quick_tunnel.h"
#include "platform/tunnel_config.h"

namespace norvane {
namespace {

// Arguments the helper will not take; the text says which.
class InvalidArgument : public Error {
    using Error::Error;
};

// Runs a check of the shared code and turns its refusal into InvalidArgument.
void check(const std::function<void()>& refuse) {
    try {
        refuse();
    } catch (const Error& error) {
        throw InvalidArgument(error.text());
    }
}

void requireTunnelName(const QString& name) {
    if (!WgQuickTunnel::isTunnelName(name)) {
        throw InvalidArgument(clientError(QStringLiteral("Not a usable tunnel name")).text());
    }
}

void requireUsableConfig(const QString& config) {
    if (config.toUtf8().size() > HelperService::kMostConfigBytes) {
        throw InvalidArgument(
            clientError(QStringLiteral("The tunnel configuration is too large")).text());
    }
    // Line breaks and tabs are all a configuration needs; any other control character could
    // end a line or a value where wg-quick would not expect it.
    for (const QChar c : config) {
        const bool control = c.unicode() < 0x20 || c.unicode() == 0x7f;
        if (control && c != QLatin1Char('\n') && c != QLatin1Char('\r') && c != QLatin1Char('\t')) {
            throw InvalidArgument(
                clientError(QStringLiteral("The tunnel configuration holds control characters"))
                    .text());
        }
    }
    check([&] { refuseScriptHooks(config); });
}

}  // namespace

HelperService::HelperService(QDBusConnection bus, TunnelComponent& tunnel, RuleTool& rules,
                             std::optional<uint> allowedUid, QObject* parent)
    : QObject(parent), bus_(bus), authority_(bus, allowedUid), tunnel_(tunnel), rules_(rules) {
    connect(&tunnel_, &TunnelComponent::stageChanged, this,
            [this](TunnelComponent::Stage stage) { emit StageChanged(stageCode(stage)); });
}

void HelperService::serve(std::function<void()> validate, Work work) {
    setDelayedReply(true);
    detach(serveCall(message(), std::move(validate), std::move(work)));
}

QCoro::Task<> HelperService::serveCall(QDBusMessage call, std::function<void()> validate,
                                       Work work) {
    QDBusMessage reply;
    try {
        co_await authority_.requireAuthorized(call.service());
        validate();
        reply = call.createReply(co_await work());
    } catch (const PermissionError& error) {
        logLine(QStringLiteral("Refused %1 from %2: %3")
                    .arg(call.member(), call.service(), error.text()));
        reply = call.createErrorReply(QString::fromLatin1(helper::kNotAuthorized), error.text());
    } catch (const InvalidArgument& error) {
        reply = call.createErrorReply(QString::fromLatin1(helper::kInvalidArgument), error.text());
    } catch (const std::exception& error) {
        reply = call.createErrorReply(QString::fromLatin1(helper::kFailed), errorText(error));
    }
    bus_.send(reply);
}

QVariantList HelperService::commandReply(const CommandResult& result) {
    return {result.exitCode, result.standardOutput, result.standardError};
}

void HelperService::Initialize(const QString& tunnelName) {
    serve([=] { requireTunnelName(tunnelName); },
          [=, this]() -> QCoro::Task<QVariantList> {
              co_await tunnel_.initialize(tunnelName);
              co_return QVariantList();
          });
}

void HelperService::Start(const QString& config) {
    serve([=] { requireUsableConfig(config); },
          [=, this]() -> QCoro::Task<QVariantList> {
              co_await tunnel_.start(config);
              co_return QVariantList();
          });
}

void HelperService::Stop() {
    serve([] {},
          [this]() -> QCoro::Task<QVariantList> {
              co_await tunnel_.stop();
              co_return QVariantList();
          });
}

QString HelperService::Stage() {
    serve([] {},
          [this]() -> QCoro::Task<QVariantList> {
              const std::optional<TunnelComponent::Stage> stage = co_await tunnel_.stage();
              co_return QVariantList{stage ? stageCode(*stage) : QString()};
          });
    return {};
}

int HelperService::AddAllowRule(const QString& address, QString&, QString&) {
    serve([=] { check([&] { requireIpv4Address(address); }); },
          [=, this]() -> QCoro::Task<QVariantList> {
              co_return commandReply(co_await rules_.addAllowRule(address));
          });
    return 0;
}

int HelperService::AddBlockRule(QString&, QString&) {
    serve([] {},
          [this]() -> QCoro::Task<QVariantList> {
              co_return commandReply(co_await rules_.addBlockRule());
          });
    return 0;
}

int HelperService::AddKillSwitchRules(const QStringList& allowList, QString&, QString&) {
    serve(
        [=] {
            if (allowList.size() > kMostAllowedAddresses) {
                throw InvalidArgument(
                    clientError(QStringLiteral("Too many addresses to allow")).text());
            }
            for (const QString& address : allowList) check([&] { requireIpv4Address(address); });
        },
        [=, this]() -> QCoro::Task<QVariantList> {
            co_return commandReply(co_await rules_.addKillSwitchRules(allowList));
        });
    return 0;
}

int HelperService::DeleteRule(const QString& name, QString&, QString&) {
    serve([=] { check([&] { requireRuleName(name); }); },
          [=, this]() -> QCoro::Task<QVariantList> {
              co_return commandReply(co_await rules_.deleteRule(name));
          });
    return 0;
}

QStringList HelperService::PresentRules() {
    serve([] {},
          [this]() -> QCoro::Task<QVariantList> {
              const std::optional<QStringList> names = co_await rules_.presentRules();
              co_return QVariantList{names.value_or(QStringList())};
          });
    return {};
}

}  // namespace norvane
