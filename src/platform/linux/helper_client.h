#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantList>

#include <QCoroTask>

#include <chrono>

namespace norvane {

// The privileged helper's bus address and the client's one way of calling it.
namespace helper {
inline constexpr char kService[] = "net.norvane.Helper1";
inline constexpr char kPath[] = "/net/norvane/Helper1";
inline constexpr char kInterface[] = "net.norvane.Helper1";
inline constexpr char kNotAuthorized[] = "net.norvane.Helper1.Error.NotAuthorized";
inline constexpr char kInvalidArgument[] = "net.norvane.Helper1.Error.InvalidArgument";
inline constexpr char kFailed[] = "net.norvane.Helper1.Error.Failed";
// Said when the bus knows no helper.
QString notInstalledText();
// Whether this process runs as root, really and effectively.
bool runsAsRoot();
}  // namespace helper

// Calls a method of the helper and answers its reply's values. A refusal of the caller throws
// PermissionError, a helper that is not there throws Error with notInstalledText(), and every
// other failure Error with the helper's own text.
class HelperClient {
public:
    explicit HelperClient(QDBusConnection bus) : bus_(std::move(bus)) {}
    QCoro::Task<QVariantList> call(QString method, QVariantList arguments,
                                   std::chrono::milliseconds timeout = std::chrono::seconds(25));
    const QDBusConnection& bus() const { return bus_; }
    // Whether the bus can reach a helper (running, or started on the first call).
    bool isReachable() const;

private:
    QDBusConnection bus_;
};

}  // namespace norvane
