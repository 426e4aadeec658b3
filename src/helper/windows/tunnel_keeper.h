#pragma once

// The service's one tunnel: WireGuard's tunnel service installed from the protected
// configuration file, the user who connected it, and the kill switch's firewall rules. Free of
// Qt; the Win32 side is in tunnel_keeper_win32.cpp.
//
// Operations run one at a time (a second one meanwhile is refused as Busy); status() and the
// watch on the tunnel service run beside them. While a tunnel is meant to be up (from a
// successful connect until disconnect), the tunnel service is followed by the Service Control
// Manager's notifications; when it stops without being asked to, the kill switch's four rules
// are added at once (the allow rules of the allow list, then the block rule), whether or not any
// client is still there.

#include "helper/windows/service_protocol.h"
#include "helper/windows/tunnel_service_host.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace norvane::win32 {

// Who sent a request: the user SID of the pipe client's token, in string form.
struct Caller {
    std::wstring sid;
    bool system = false;  // LocalSystem: may act on anybody's tunnel
};

// An operation refused or failed; `message` is the fixed text the user sees.
struct ServiceFailure {
    service::ErrorKind kind;
    std::string message;
};

class TunnelKeeper {
public:
    struct Settings {
        std::wstring tunnelName;               // the tunnel service is WireGuardTunnel$<name>
        std::array<std::string, 3> allowList;  // IPv4 addresses, the kill switch's allow rules
        std::chrono::milliseconds answerWait{10000};    // for the server's first handshake
        std::chrono::milliseconds handshakeCheck{200};  // how often it is looked for meanwhile
        std::chrono::milliseconds removalWait{10000};   // for a removed tunnel service to go
        std::chrono::milliseconds programDeadline{30000};
    };

    TunnelKeeper(std::unique_ptr<TunnelServiceHost> host, Settings settings);
    ~TunnelKeeper();
    TunnelKeeper(const TunnelKeeper&) = delete;
    TunnelKeeper& operator=(const TunnelKeeper&) = delete;

    // Called with every change of status, from whichever thread made it.
    void setStatusListener(std::function<void(const service::Status&)> listener);

    // Each throws ServiceFailure.
    // Validates `configuration` with the configuration reader, writes the protected file from the
    // typed value, installs the tunnel service and waits for the first handshake. Replaces a
    // tunnel of the same caller; refused while another user's tunnel is meant to be up or the
    // kill switch holds for another user.
    void connect(const Caller& caller, std::string_view configuration);
    // The owner (or SYSTEM): removes the kill switch's rules, then the tunnel service and the
    // protected file. Answers each rule deleted with netsh's exit code, block rule first.
    std::vector<service::RuleOutcome> disconnect(const Caller& caller);
    // Removes the kill switch's rules: anybody while no tunnel is meant to be up and no rule
    // holds for a user, otherwise only the owner (or SYSTEM).
    std::vector<service::RuleOutcome> clearKillSwitch(const Caller& caller);
    service::Status status();

    // At service start: takes back what an earlier run left, as its state file in the protected
    // folder says (the owner, a tunnel meant to be up, the kill switch engaged): a tunnel service
    // still running is watched again, one that stopped meanwhile is a drop.
    void adopt();
    // At service stop: stops watching (the tunnel and the rules stay as they are).
    void shutdown();

private:
    struct Tools {
        std::wstring wireguard;     // {WireGuard}\wireguard.exe
        std::wstring wg;            // {WireGuard}\wg.exe
        std::wstring commandShell;  // {system}\cmd.exe
        std::wstring netsh;         // {system}\netsh.exe
    };
    Tools tools();
    bool mayActOn(const Caller& caller) const;  // state_ held
    void setStatus(const std::function<void(service::Status&)>& change);
    void removeTunnelService(const Tools& tools);
    void waitForAnswer(const Tools& tools, const std::string& endpoint);
    std::optional<std::int64_t> latestHandshake(const Tools& tools);
    void startWatching();
    void stopWatching();
    void watch(std::uint64_t generation, void* cancel);
    void onDropped(std::uint64_t generation);
    void engageKillSwitch(const Tools& tools);
    std::vector<service::RuleOutcome> deleteRules(const Tools& tools);
    std::wstring tunnelServiceName() const;
    // Writes the state file from the state now (removes it when there is nothing to keep).
    void saveState();

    std::unique_ptr<TunnelServiceHost> host_;
    const Settings settings_;
    std::mutex operation_;  // one operation at a time
    std::mutex rules_;      // rule changes one after another, drop or request
    mutable std::mutex state_;
    service::Status status_;
    std::optional<std::wstring> owner_;  // the SID of the user who connected
    bool meantUp_ = false;               // from a successful connect until disconnect or a drop
    std::uint64_t generation_ = 0;       // of the tunnel being watched
    std::wstring configPath_;
    std::function<void(const service::Status&)> listener_;
    std::mutex watchMutex_;
    void* watchCancel_ = nullptr;  // an event that ends the watch
    std::thread watcher_;
};

}  // namespace norvane::win32
