#pragma once

#include "authority.h"

#include "platform/rule_tool.h"
#include "platform/tunnel_component.h"

#include <QDBusContext>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

namespace norvane {

// The helper's object on the system bus (net.norvane.Helper1 at /net/norvane/Helper1): the
// privileged half of the client's tunnel component and rule tool. Every call is checked twice
// before anything runs: the caller against polkit (Authority), and each argument against what
// the client could legitimately send. Replies go out when the work is done, so slow calls
// (a start waits for the server) do not hold up other callers.
class HelperService : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "net.norvane.Helper1")
public:
    // Larger configurations are refused unread.
    static constexpr qsizetype kMostConfigBytes = 64 * 1024;
    static constexpr qsizetype kMostAllowedAddresses = 16;

    // `allowedUid`: see Authority.
    HelperService(QDBusConnection bus, TunnelComponent& tunnel, RuleTool& rules,
                  std::optional<uint> allowedUid = std::nullopt, QObject* parent = nullptr);

public slots:
    void Initialize(const QString& tunnelName);
    void Start(const QString& config);
    void Stop();
    QString Stage();
    // Each answers (exit code, standard output, standard error) of the rule tool.
    int AddAllowRule(const QString& address, QString& out, QString& err);
    int AddBlockRule(QString& out, QString& err);
    // The allow rules of `allowList` (kMostAllowedAddresses at most), then the block rule.
    int AddKillSwitchRules(const QStringList& allowList, QString& out, QString& err);
    int DeleteRule(const QString& name, QString& out, QString& err);
    QStringList PresentRules();

signals:
    void StageChanged(const QString& code);

private:
    using Work = std::function<QCoro::Task<QVariantList>()>;
    // Checks the caller of the call being delivered, then does `work` and answers with its
    // values or its error. `validate` throws for arguments that are refused.
    void serve(std::function<void()> validate, Work work);
    QCoro::Task<> serveCall(QDBusMessage call, std::function<void()> validate, Work work);
    static QVariantList commandReply(const CommandResult& result);

    QDBusConnection bus_;
    Authority authority_;
    TunnelComponent& tunnel_;
    RuleTool& rules_;
};

}  // namespace norvane
