/*
 * Turns a parsed tunnel configuration into WireGuard control-protocol requests (hex keys) or wg
 * setconf text (base64 keys), and reads the device's answers into DeviceState. Resolved endpoints
 * are passed in separately, one per peer in config.peers order. Client owns one Unix stream
 * socket: connectTo must succeed before exchange, which sends the whole request and then reads
 * until a blank line follows an errno line or 1 MiB has arrived. set and get open a fresh Client
 * for each call, and it is closed when it goes out of scope.
 */
#include "helper/wireguard_uapi.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <string_view>

namespace norvane::uapi {
namespace {

// Send and receive deadline in seconds for each socket call; when it passes, the call fails and
// the exchange ends.
constexpr int kAnswerSeconds = 2;
// Reading stops once the answer holds this many bytes (1 MiB), which bounds memory for a device
// that never ends its answer.
constexpr std::size_t kMostAnswerBytes = 1 << 20;

// Accepts only a whole decimal integer with an optional minus sign: "12" gives 12, while "12 ",
// "+1" or "" give nothing.
std::optional<std::int64_t> number(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

// IPv6 hosts are bracketed so the port's colon stays apart from the address's own colons.
std::string endpointText(const wireguard::IpAddress& address, std::uint16_t port) {
    const std::string host = address.text();
    return (address.v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

// Each byte becomes two lowercase hex digits, high nibble first, so byte 0xa7 gives "a7" and the
// text is twice the key's length.
std::string hexKey(const wireguard::Key& key) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(key.size() * 2);
    for (const std::uint8_t byte : key) {
        text.push_back(kDigits[byte >> 4]);
        text.push_back(kDigits[byte & 0xf]);
    }
    return text;
}

// Device lines come first, and each peer block starts at its public_key line. replace_peers and
// the per-peer replace_allowed_ips make the device's peers and allowed IPs exactly those listed.
// The trailing newline adds the blank line that ends the request.
std::string setRequest(const wireguard::TunnelConfig& config, std::uint32_t fwmark,
                       const std::vector<std::optional<std::string>>& endpoints) {
    const wireguard::InterfaceSection& own = config.interfaceSection;
    std::string text = "set=1\nprivate_key=" + hexKey(own.privateKey) + "\n";
    if (own.listenPort) text += "listen_port=" + std::to_string(*own.listenPort) + "\n";
    if (fwmark != 0) text += "fwmark=" + std::to_string(fwmark) + "\n";
    text += "replace_peers=true\n";
    for (std::size_t i = 0; i < config.peers.size(); ++i) {
        const wireguard::PeerSection& peer = config.peers[i];
        text += "public_key=" + hexKey(peer.publicKey) + "\n";
        if (peer.presharedKey) text += "preshared_key=" + hexKey(*peer.presharedKey) + "\n";
        // An endpoints vector shorter than the peer list, or an empty entry, just leaves that
        // peer's endpoint line out.
        if (i < endpoints.size() && endpoints[i]) text += "endpoint=" + *endpoints[i] + "\n";
        if (peer.persistentKeepalive) {
            text +=
                "persistent_keepalive_interval=" + std::to_string(*peer.persistentKeepalive) + "\n";
        }
        text += "replace_allowed_ips=true\n";
        for (const wireguard::IpNetwork& network : peer.allowedIps) {
            text += "allowed_ip=" + network.text() + "\n";
        }
    }
    return text + "\n";
}

// AllowedIPs go on one comma-separated line, which is left out when a peer has none.
std::string setconfText(const wireguard::TunnelConfig& config, std::uint32_t fwmark,
                        const std::vector<std::optional<std::string>>& endpoints) {
    const wireguard::InterfaceSection& own = config.interfaceSection;
    std::string text = "[Interface]\nPrivateKey = " + wireguard::keyToBase64(own.privateKey) + "\n";
    if (own.listenPort) text += "ListenPort = " + std::to_string(*own.listenPort) + "\n";
    if (fwmark != 0) text += "FwMark = " + std::to_string(fwmark) + "\n";
    for (std::size_t i = 0; i < config.peers.size(); ++i) {
        const wireguard::PeerSection& peer = config.peers[i];
        text += "\n[Peer]\nPublicKey = " + wireguard::keyToBase64(peer.publicKey) + "\n";
        if (peer.presharedKey)
            text += "PresharedKey = " + wireguard::keyToBase64(*peer.presharedKey) + "\n";
        if (i < endpoints.size() && endpoints[i]) text += "Endpoint = " + *endpoints[i] + "\n";
        if (peer.persistentKeepalive) {
            text += "PersistentKeepalive = " + std::to_string(*peer.persistentKeepalive) + "\n";
        }
        std::string allowed;
        for (const wireguard::IpNetwork& network : peer.allowedIps) {
            if (!allowed.empty()) allowed += ", ";
            allowed += network.text();
        }
        if (!allowed.empty()) text += "AllowedIPs = " + allowed + "\n";
    }
    return text;
}

// No replace flags are sent, so the peer's other settings and the other peers stay as they are.
std::string keepaliveRequest(const wireguard::Key& peer, int seconds) {
    return "set=1\npublic_key=" + hexKey(peer) +
           "\npersistent_keepalive_interval=" + std::to_string(seconds) + "\n\n";
}

// Reads newline-ended key=value lines up to the first blank line and ignores anything after it. A
// public_key line opens a peer, and the handshake and keepalive lines that follow fill that peer;
// those keys before any peer, and unknown keys, are skipped. The whole answer becomes nothing on a
// line without '=', a bad number, an unended last line or no errno line. So "errno=0\n\n" gives
// error 0, and so does "errno=0\n".
std::optional<DeviceState> parseAnswer(const std::string& answer) {
    DeviceState state;
    bool sawErrno = false;
    std::string_view rest(answer);
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // answers end with a line end
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + 1);
        if (line.empty()) break;
        const std::size_t equals = line.find('=');
        if (equals == std::string_view::npos) return std::nullopt;
        const std::string_view key = line.substr(0, equals);
        const std::string_view value = line.substr(equals + 1);
        if (key == "errno") {
            const std::optional<std::int64_t> code = number(value);
            if (!code) return std::nullopt;
            state.error = static_cast<int>(*code);
            sawErrno = true;
        } else if (key == "public_key") {
            state.peers.push_back({std::string(value), 0, 0});
        } else if (!state.peers.empty() && key == "last_handshake_time_sec") {
            const std::optional<std::int64_t> seconds = number(value);
            if (!seconds) return std::nullopt;
            state.peers.back().lastHandshakeSeconds = *seconds;
        } else if (!state.peers.empty() && key == "persistent_keepalive_interval") {
            const std::optional<std::int64_t> seconds = number(value);
            if (!seconds) return std::nullopt;
            state.peers.back().persistentKeepalive = static_cast<int>(*seconds);
        }
    }
    if (!sawErrno) return std::nullopt;
    return state;
}

std::string socketPath(const std::string& directory, const std::string& name) {
    return directory + "/" + name + ".sock";
}

int Client::connectTo(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The zeroed address supplies the terminating zero, so the path must leave room for it.
    if (path.size() >= sizeof address.sun_path) return ENAMETOOLONG;
    std::memcpy(address.sun_path, path.data(), path.size());
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return errno;
    const timeval timeout{kAnswerSeconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // Saved before close, which may change errno.
        const int error = errno;
        ::close(fd_);
        fd_ = -1;
        return error;
    }
    return 0;
}

Client::~Client() {
    if (fd_ >= 0) ::close(fd_);
}

std::optional<DeviceState> Client::exchange(const std::string& request) {
    if (fd_ < 0) return std::nullopt;
    for (std::size_t sent = 0; sent < request.size();) {
        // MSG_NOSIGNAL makes a closed peer fail the send instead of raising SIGPIPE; partial sends
        // loop until every byte is out.
        const ssize_t size =
            ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (size <= 0) return std::nullopt;
        sent += static_cast<std::size_t>(size);
    }
    std::string answer;
    char chunk[4096];
    while (answer.size() < kMostAnswerBytes) {
        // The answer ends with a blank line after its "errno=N".
        if (answer.size() >= 2 && answer.compare(answer.size() - 2, 2, "\n\n") == 0 &&
            answer.find("errno=") != std::string::npos) {
            break;
        }
        const ssize_t size = ::recv(fd_, chunk, sizeof chunk, 0);
        // End of stream, an error or the deadline stops reading, and parseAnswer then judges
        // whatever arrived.
        if (size <= 0) break;
        answer.append(chunk, static_cast<std::size_t>(size));
    }
    return parseAnswer(answer);
}

int set(const std::string& path, const std::string& request) {
    Client client;
    if (client.connectTo(path) != 0) return -1;
    const std::optional<DeviceState> answer = client.exchange(request);
    // A failed connect and a malformed answer both give -1; otherwise the result is the device's
    // errno, 0 on success.
    return answer ? answer->error : -1;
}

std::optional<DeviceState> get(const std::string& path) {
    Client client;
    if (client.connectTo(path) != 0) return std::nullopt;
    return client.exchange("get=1\n\n");
}

}  // namespace norvane::uapi
