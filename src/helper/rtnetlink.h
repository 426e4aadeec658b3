#pragma once

// Requests to the kernel's routing socket (rtnetlink), built as bytes from typed values and sent
// one at a time with an acknowledgement, so the tunnel's link, addresses, routes and policy rules
// are set up without running `ip`.

#include "helper/config/wireguard_config.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace norvane::rtnetlink {

// One netlink message: header, the family's own header, then attributes (nested ones too).
class Message {
public:
    Message(std::uint16_t type, std::uint16_t flags);
    // The family header (ifinfomsg, ifaddrmsg, rtmsg, fib_rule_hdr) right after the netlink one.
    template <class Header>
    void header(const Header& value) {
        append(&value, sizeof value);
    }
    void attribute(std::uint16_t type, const void* data, std::size_t size);
    void attribute(std::uint16_t type, std::uint32_t value);
    void attribute(std::uint16_t type, std::uint8_t value);
    void attribute(std::uint16_t type, std::string_view text);  // written with its NUL
    // Opens a nested attribute; endNested closes the innermost one.
    void beginNested(std::uint16_t type);
    void endNested();

    std::uint16_t type() const;
    std::uint16_t flags() const;
    void setSequence(std::uint32_t sequence);
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    void append(const void* data, std::size_t size);
    void pad();
    std::vector<std::uint8_t> bytes_;
    std::vector<std::size_t> nested_;
};

// The table's routing rules the tunnel adds when some peer takes every route of a family: as
// wg-quick does, packets without the tunnel's fwmark look up the tunnel's table, after the main
// table has been asked for anything more specific than its default route.
struct PolicyRule {
    enum class Kind {
        MainWithoutDefault,  // "table main suppress_prefixlength 0"
        NotMarkedToTunnel,   // "not fwmark {table} table {table}"
    };
    Kind kind = Kind::MainWithoutDefault;
    bool v6 = false;
    std::uint32_t table = 0;  // the tunnel's table, which is also its fwmark
    std::uint32_t priority = 0;
    bool operator==(const PolicyRule&) const = default;
};

// Fixed priorities, so that the rules can be deleted by what they are and nothing else.
inline constexpr std::uint32_t kMainWithoutDefaultPriority = 32764;
inline constexpr std::uint32_t kNotMarkedPriority = 32765;
// The first routing table (and fwmark) tried for a full tunnel, as wg-quick chooses.
inline constexpr std::uint32_t kFirstTunnelTable = 51820;
inline constexpr std::uint32_t kMainTable = 254;

Message newWireGuardLink(std::string_view name);
Message deleteLink(int index);
// Sets the MTU (when given) and brings the link up.
Message setLinkUp(int index, std::optional<int> mtu);
Message addAddress(int index, const wireguard::IpNetwork& network);
Message addRoute(int index, const wireguard::IpNetwork& network, std::uint32_t table);
Message addRule(const PolicyRule& rule);
Message deleteRule(const PolicyRule& rule);
// A dump of one family's rules (to find a table no rule uses).
Message dumpRules(bool v6);

// What the tunnel's configuration asks of the routing socket, in order.
// Addresses of the interface.
std::vector<Message> addressRequests(const wireguard::TunnelConfig& config, int index);
// A route per allowed network of every peer: networks of prefix 0 into `table` (only used for
// a full tunnel), the others into the main table.
std::vector<Message> routeRequests(const wireguard::TunnelConfig& config, int index,
                                   std::uint32_t table);
// The policy rules of a full tunnel, per family whose default route the tunnel takes; none for
// a split tunnel.
std::vector<PolicyRule> policyRules(const wireguard::TunnelConfig& config, std::uint32_t table);

// The tables named by the rules of a dump's answer messages.
std::vector<std::uint32_t> ruleTables(const std::vector<std::uint8_t>& answer);

// A NETLINK_ROUTE socket of this process's network namespace. Requests are answered at once by
// the kernel; each call blocks only for that.
class Socket {
public:
    Socket();
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    // Sends `message` with an acknowledgement asked for; answers 0 or the kernel's errno.
    int request(Message message);
    // Sends a dump request; answers the bytes of every answer message, or nothing on failure.
    std::optional<std::vector<std::uint8_t>> dump(Message message);

private:
    int fd_ = -1;
    std::uint32_t sequence_ = 0;
};

}  // namespace norvane::rtnetlink
