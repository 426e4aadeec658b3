#pragma once

// A WireGuard tunnel configuration (the wg-quick file format) read strictly into typed values.
// Plain C++20 without Qt: the client, the Linux helper and the Windows service build the same
// reader, so a configuration is refused with the same text on every platform and whatever runs
// privileged writes its own file from the typed value instead of passing outside text on.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace norvane::wireguard {

// A Curve25519 key (private, public or preshared): 32 bytes, written as 44 characters of base64.
using Key = std::array<std::uint8_t, 32>;

struct IpAddress {
    bool v6 = false;
    std::array<std::uint8_t, 16> bytes{};  // IPv4 in the first four bytes
    std::string text() const;              // dotted decimal, or RFC 5952 for IPv6
    bool operator==(const IpAddress&) const = default;
};

struct IpNetwork {
    IpAddress address;
    int prefixLength = 0;      // 0-32 or 0-128
    std::string text() const;  // "address/prefix"
    bool isDefaultRoute() const { return prefixLength == 0; }
    bool operator==(const IpNetwork&) const = default;
};

struct Endpoint {
    // An IP address, or a host name of letters, digits, dots and hyphens.
    std::variant<IpAddress, std::string> host;
    std::uint16_t port = 0;
    std::string text() const;  // "host:port", "[v6]:port"
    bool operator==(const Endpoint&) const = default;
};

struct InterfaceSection {
    Key privateKey{};
    std::vector<IpNetwork> addresses;
    std::vector<IpAddress> dnsServers;
    std::vector<std::string> dnsSearchDomains;  // DNS values that are names, not addresses
    std::optional<int> mtu;                     // 576-9000 (IPv6 needs 1280; not enforced)
    std::optional<std::uint16_t> listenPort;
    bool operator==(const InterfaceSection&) const = default;
};

struct PeerSection {
    Key publicKey{};
    std::optional<Key> presharedKey;
    std::vector<IpNetwork> allowedIps;
    std::optional<Endpoint> endpoint;
    std::optional<int> persistentKeepalive;  // 0-65535 seconds; 0 means off
    bool operator==(const PeerSection&) const = default;
};

struct TunnelConfig {
    InterfaceSection interfaceSection;  // not `interface`: a macro in the Windows headers
    std::vector<PeerSection> peers;     // at least one

    // Some peer's AllowedIPs hold 0.0.0.0/0 or ::/0: every route goes through the tunnel.
    bool isFullTunnel() const;
    // The canonical text: one [Interface] and one [Peer] section per peer, known keys only,
    // every value written from the typed value, "\n" line ends.
    std::string text() const;
    bool operator==(const TunnelConfig&) const = default;
};

// Why a configuration was refused: the text a user or the log sees (no value of the
// configuration is ever quoted in it; keys are named by their known spelling only).
struct ConfigError {
    std::string message;
};

// Larger texts are refused unread.
inline constexpr std::size_t kMostConfigBytes = 64 * 1024;

// Reads `text` strictly. Refused: anything but printable ASCII, tab, CR LF or LF line ends;
// a line that is neither blank, a comment, a section header ("[Interface]", "[Peer]" after
// ASCII blanks are cut) nor "Key = value" of a key known for its section; script hooks
// (PreUp, PostUp, PreDown, PostDown) and every other key, in every section; a value that is
// not of its key's form; a missing PrivateKey, PublicKey or peer. Table, FwMark and SaveConfig
// are refused too: the helper owns the tunnel's routes and marks, and nothing writes the file
// back. Sections and keys are read without regard to case, as the tools read them; a single-
// valued key twice in one section, a second [Interface] and a key before any section are refused.
// The text() of an accepted configuration reads back to an equal value.
std::variant<TunnelConfig, ConfigError> parseTunnelConfig(std::string_view text);

std::string keyToBase64(const Key& key);
std::optional<Key> keyFromBase64(std::string_view text);
std::optional<IpAddress> parseIpAddress(std::string_view text);

}  // namespace norvane::wireguard
