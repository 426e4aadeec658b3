#include "platform/linux/helper_tunnel_component.h"

#include "core/errors.h"

#include <QPointer>

namespace norvane {
namespace {
// A start waits for the server's first answer (10 s at most) after wg-quick has run.
constexpr std::chrono::seconds kStartLimit{60};
}  // namespace

HelperTunnelComponent::HelperTunnelComponent(QDBusConnection bus, QObject* parent)
    : TunnelComponent(parent),
      helper_(std::move(bus)),
      helperWatcher_(QString::fromLatin1(helper::kService), helper_.bus(),
                     QDBusServiceWatcher::WatchForOwnerChange) {
    connect(&helperWatcher_, &QDBusServiceWatcher::serviceOwnerChanged, this,
            [this](const QString&, const QString& oldOwner, const QString&) {
                onOwnerChanged(oldOwner);
            });
    QDBusConnection(helper_.bus())
        .connect(QString::fromLatin1(helper::kService), QString::fromLatin1(helper::kPath),
                 QString::fromLatin1(helper::kInterface), QStringLiteral("StageChanged"), this,
                 SLOT(onStageChanged(QString)));
}

QCoro::Task<> HelperTunnelComponent::initialize(QString tunnelName) {
    QPointer<HelperTunnelComponent> self(this);
    const QVariantList arguments{tunnelName};
    co_await helper_.call(QString::fromLatin1("Initialize"), arguments);
    if (self) tunnelName_ = tunnelName;
}

QCoro::Task<> HelperTunnelComponent::reinitialize() {
    if (tunnelName_.isEmpty()) {
        throw clientError(QStringLiteral("The tunnel component is not initialized"));
    }
    const QVariantList arguments{tunnelName_};
    co_await helper_.call(QString::fromLatin1("Initialize"), arguments);
}

QCoro::Task<> HelperTunnelComponent::start(QString config) {
    QPointer<HelperTunnelComponent> self(this);
    co_await reinitialize();
    if (!self) co_return;
    const QVariantList arguments{config};
    meantUp_ = false;
    co_await helper_.call(QString::fromLatin1("Start"), arguments, kStartLimit);
    if (self) meantUp_ = true;
}

QCoro::Task<> HelperTunnelComponent::stop() {
    QPointer<HelperTunnelComponent> self(this);
    meantUp_ = false;
    co_await reinitialize();
    if (!self) co_return;
    co_await helper_.call(QString::fromLatin1("Stop"), QVariantList(), kStartLimit);
}

QCoro::Task<std::optional<TunnelComponent::Stage>> HelperTunnelComponent::stage() {
    QPointer<HelperTunnelComponent> self(this);
    co_await reinitialize();
    if (!self) co_return std::nullopt;
    const QVariantList reply = co_await helper_.call(QString::fromLatin1("Stage"), QVariantList());
    const QString code = reply.value(0).toString();
    if (code.isEmpty()) co_return std::nullopt;
    co_return std::optional<Stage>(stageFromCode(code));
}

void HelperTunnelComponent::onStageChanged(const QString& code) {
    emit stageChanged(stageFromCode(code));
}

void HelperTunnelComponent::onOwnerChanged(const QString& oldOwner) {
    // The helper that ran the tunnel is gone (ended, or replaced by a new one that never
    // watched it).
    if (oldOwner.isEmpty() || !meantUp_) return;
    emit stageChanged(Stage::Unknown);
}

}  // namespace norvane
