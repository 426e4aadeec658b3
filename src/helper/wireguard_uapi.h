#pragma once

// WireGuard's userspace control protocol (the text spoken on a userspace implementation's
// control socket, /var/run/wireguard/<name>.sock): "set=1" with key=value lines configures the
// device, "get=1" reads it; every answer ends with "errno=N" and a blank line.

#include "helper/config/wireguard_config.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace norvane::uapi {

// A peer's endpoint as the protocol takes it: an IP address and port ("1.2.3.4:5",
// "[2001:db8::1]:5"); host names are resolved before.
std::string endpointText(const wireguard::IpAddress& address, std::uint16_t port);
std::string hexKey(const wireguard::Key& key);

// The whole "set=1" request configuring a device from `config`, replacing its peers. `fwmark`
// is 0 for none. `endpoints` holds each peer's resolved endpoint (nothing for a peer without
// one), in the order of config.peers.
std::string setRequest(const wireguard::TunnelConfig& config, std::uint32_t fwmark,
                       const std::vector<std::optional<std::string>>& endpoints);
// The same settings in the configuration format of `wg setconf` (for kernel WireGuard).
std::string setconfText(const wireguard::TunnelConfig& config, std::uint32_t fwmark,
                        const std::vector<std::optional<std::string>>& endpoints);
// A "set=1" request changing one peer's persistent keepalive only.
std::string keepaliveRequest(const wireguard::Key& peer, int seconds);

// What a "get=1" answer tells: the errno and, per peer, the last handshake.
struct DeviceState {
    int error = 0;
    struct Peer {
        std::string publicKeyHex;
        std::int64_t lastHandshakeSeconds = 0;  // 0 before any handshake
        int persistentKeepalive = 0;
    };
    std::vector<Peer> peers;
};
// Reads an answer ("errno=N" alone for a set); nothing when it is not the protocol's text.
std::optional<DeviceState> parseAnswer(const std::string& answer);

// The socket path of interface `name` under `directory`.
std::string socketPath(const std::string& directory, const std::string& name);

// One connection to a device's control socket. Each exchange is one request and its answer; the
// implementation answers at once, so the calls block only briefly (with a deadline).
class Client {
public:
    // Connects; answers the errno of the failure (ENOENT, ECONNREFUSED while the device is still
    // starting), or 0.
    int connectTo(const std::string& path);
    ~Client();
    // The answer to `request`; nothing when the connection failed or the answer is malformed.
    std::optional<DeviceState> exchange(const std::string& request);

private:
    int fd_ = -1;
};

// Sets and reads through a fresh connection each time (the implementation serves one request
// per connection in older versions): answers the errno, or -1 when unreachable.
int set(const std::string& path, const std::string& request);
std::optional<DeviceState> get(const std::string& path);

}  // namespace norvane::uapi
