/*
 * Drives the WireGuard tunnel service through a host object for system queries and through the
 * wireguard program for installing and removing the service. prepare must succeed first: it checks
 * the tunnel name and finds the program, and every later step uses tunnel_ and program_. bringUp
 * removes any existing service, waits until it is gone, writes the configuration to a protected
 * file and installs the service from it. takeDown uninstalls the service and deletes that file.
 * Every system failure becomes a client error, with refused access mapped to the one permission
 * error, and the stage is read fresh from the service state each time it is asked for.
 */
#include "platform/windows/wireguard_service_tunnel.h"

#include "core/errors.h"
#include "core/timings.h"
#include "platform/platform.h"
#include "platform/tunnel_config.h"

#include <QElapsedTimer>
#include <QRegularExpression>

#include <QCoroTimer>

namespace norvane {
namespace {

// The tunnel service's own name for the service of tunnel `name`.
QString serviceName(const QString& tunnel) { return QStringLiteral("WireGuardTunnel$") + tunnel; }

// One error text for every refusal of rights; it contains "permission", the word callers search
// failure texts for.
PermissionError permissionError() {
    return PermissionError(clientError(QStringLiteral("Administrator permission is needed to "
                                                      "control the tunnel: run the client as "
                                                      "administrator"))
                               .text());
}

// The system's failures as the client's errors; a refused access is a permission failure.
[[noreturn]] void throwHostError(const win32::SystemError& error) {
    if (error.accessDenied()) throw permissionError();
    throw clientError(QString::fromUtf8(error.what()));
}

// Keeps at most the last three non-empty lines of a command's output, each trimmed and joined by "
// / " so the error stays on one line; for example "a\n\nb\nc\nd\n" gives "b / c / d".
QString lastLines(const QString& text) {
    QStringList lines = text.trimmed().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    while (lines.size() > 3) lines.removeFirst();
    for (QString& line : lines) line = line.trimmed();
    return lines.join(QStringLiteral(" / "));
}

}  // namespace

WireGuardServiceTunnel::WireGuardServiceTunnel(std::unique_ptr<win32::TunnelServiceHost> host,
                                               QObject* parent)
    : PolledTunnelComponent(parent), host_(std::move(host)) {}

QCoro::Task<> WireGuardServiceTunnel::prepare(QString tunnel) {
    // One to 32 characters from letters, digits and _=+.-, anchored with \A and \z so a trailing
    // newline cannot pass. The name goes into the service name and the ".conf" file name.
    static const QRegularExpression tunnelName(QStringLiteral("\\A[a-zA-Z0-9_=+.-]{1,32}\\z"));
    if (!tunnelName.match(tunnel).hasMatch()) {
        throw clientError(QStringLiteral("Not a usable tunnel name: ") + tunnel);
    }
    try {
        program_ = QString::fromStdWString(host_->wireguardProgram());
    } catch (const win32::SystemError& error) {
        throwHostError(error);
    }
    // An empty answer from the host is taken to mean the program is absent.
    if (program_.isEmpty()) throw clientError(QStringLiteral("WireGuard is not installed"));
    // Set only after both checks pass, so isInitialized stays false for a rejected name or a
    // missing program.
    tunnel_ = tunnel;
    co_return;
}

void WireGuardServiceTunnel::requireAdministrator() {
    bool elevated = false;
    try {
        elevated = host_->elevated();
    } catch (const win32::SystemError& error) {
        throwHostError(error);
    }
    if (!elevated) throw permissionError();
}

win32::ServiceState WireGuardServiceTunnel::serviceState() {
    try {
        return host_->serviceState(serviceName(tunnel_).toStdWString());
    } catch (const win32::SystemError& error) {
        throwHostError(error);
    }
}

// On a nonzero exit the message comes from standard error, or from standard output when standard
// error is blank. "Access is denied" anywhere in it, in any case, becomes the permission error.
// Otherwise the text is built as, for example, "wireguard /installtunnelservice failed (exit 1):
// <last lines>".
QCoro::Task<> WireGuardServiceTunnel::wireguard(QStringList arguments) {
    const CommandResult result = co_await Seam<CommandRunner>::get().run(program_, arguments);
    if (result.exitCode != 0) {
        const QString output =
            result.standardError.trimmed().isEmpty() ? result.standardOutput : result.standardError;
        if (output.contains(QStringLiteral("Access is denied"), Qt::CaseInsensitive)) {
            throw permissionError();
        }
        throw clientError(
            QStringLiteral("wireguard %1 failed (exit %2): %3")
                .arg(arguments.value(0), QString::number(result.exitCode), lastLines(output)));
    }
}

QCoro::Task<> WireGuardServiceTunnel::bringUp(QString config) {
    // Both checks run before anything changes, so a refused configuration or missing rights leaves
    // the running tunnel as it is.
    refuseScriptHooks(config);
    requireAdministrator();
    // A start while a tunnel is up replaces that tunnel.
    if (serviceState() != win32::ServiceState::Absent) co_await takeDown();
    // The removed service goes only once it has stopped; until then a new one cannot be installed.
    QElapsedTimer removal;
    // The wait is bounded by tunnelRemovalLimit and polls every pollInterval.
    removal.start();
    while (serviceState() != win32::ServiceState::Absent) {
        if (removal.hasExpired(timings().tunnelRemovalLimit.count())) {
            throw clientError(QStringLiteral(
                "The previous tunnel service is still being removed: try again in a moment"));
        }
        co_await QCoro::sleepFor(pollInterval);
    }
    // The service reads the file at every start of the tunnel, so it stays until "stop".
    QString path;
    try {
        // The host writes the file named "<tunnel>.conf" and answers its path.
        path = QString::fromStdWString(host_->writeProtectedFile(
            (tunnel_ + QStringLiteral(".conf")).toStdWString(), config.toStdString()));
    } catch (const win32::SystemError& error) {
        throwHostError(error);
    }
    const QStringList install{QStringLiteral("/installtunnelservice"), path};
    try {
        co_await wireguard(install);
    } catch (...) {
        try {
            host_->removeProtectedFile(path.toStdWString());
        } catch (const win32::SystemError&) {
            // The failure of the installation is the one to report.
        }
        throw;
    }
    // Recorded only after the install succeeded; takeDown deletes only a recorded path.
    configPath_ = path;
    setMeantUp(true);
}

QCoro::Task<> WireGuardServiceTunnel::takeDown() {
    // Cleared before any step that can throw, so a failed uninstall still leaves the tunnel marked
    // as not wanted.
    setMeantUp(false);
    // With no service there is nothing to uninstall and no rights are checked, but a recorded file
    // is still deleted.
    if (serviceState() != win32::ServiceState::Absent) {
        requireAdministrator();
        const QStringList uninstall{QStringLiteral("/uninstalltunnelservice"), tunnel_};
        co_await wireguard(uninstall);
    }
    if (!configPath_.isEmpty()) {
        try {
            host_->removeProtectedFile(configPath_.toStdWString());
        } catch (const win32::SystemError& error) {
            throwHostError(error);
        }
        configPath_.clear();
    }
}

QCoro::Task<QString> WireGuardServiceTunnel::currentStage() {
    // Absent, Stopped and Other all fall through to "disconnected".
    switch (serviceState()) {
        case win32::ServiceState::StartPending:
            co_return QStringLiteral("connecting");
        case win32::ServiceState::Running:
            co_return QStringLiteral("connected");
        case win32::ServiceState::StopPending:
            co_return QStringLiteral("disconnecting");
        case win32::ServiceState::Absent:
        case win32::ServiceState::Stopped:
        case win32::ServiceState::Other:
            break;
    }
    co_return QStringLiteral("disconnected");
}

}  // namespace norvane
