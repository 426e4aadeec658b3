/*
 * Builds rtnetlink requests as byte vectors and exchanges them with the kernel over a
 * NETLINK_ROUTE socket. Message lays down the netlink header, a family header and attributes,
 * padding each to four bytes and rewriting nlmsg_len after every append, so the bytes are a
 * complete message at any point. Nested attributes remember where they start and get their length
 * patched when closed. The builder functions turn typed values into one message each, and the
 * request-list functions derive whole lists from a tunnel configuration. Socket::request then
 * sends each message and waits for its acknowledgement, while dump gathers a multi-part answer
 * that ruleTables parses.
 */
#include "helper/rtnetlink.h"

#include <linux/fib_rules.h>
#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace norvane::rtnetlink {
namespace {

// Rounds up to the next multiple of four, the netlink alignment: 5 becomes 8, 8 stays 8, 9 becomes
// 12.
constexpr std::size_t align(std::size_t size) { return (size + 3) & ~std::size_t(3); }

// Needs at least a full nlmsghdr in `bytes`; every Message has one from its constructor.
nlmsghdr* headerOf(std::vector<std::uint8_t>& bytes) {
    return reinterpret_cast<nlmsghdr*>(bytes.data());
}

unsigned char familyOf(bool v6) { return v6 ? AF_INET6 : AF_INET; }

std::size_t addressSize(const wireguard::IpAddress& address) { return address.v6 ? 16 : 4; }

// A deadline on every answer: the kernel answers at once, so a silent socket is a fault.
constexpr int kAnswerSeconds = 2;

}  // namespace

// NLM_F_REQUEST is always set, whatever `flags` holds; the length is filled in by append.
Message::Message(std::uint16_t type, std::uint16_t flags) {
    nlmsghdr header{};
    header.nlmsg_type = type;
    header.nlmsg_flags = static_cast<std::uint16_t>(NLM_F_REQUEST | flags);
    append(&header, sizeof header);
}

// Padding comes before the length update, so nlmsg_len always counts the trailing pad, and the
// next header or attribute starts aligned.
void Message::append(const void* data, std::size_t size) {
    const auto* begin = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), begin, begin + size);
    pad();
    headerOf(bytes_)->nlmsg_len = static_cast<std::uint32_t>(bytes_.size());
}

void Message::pad() { bytes_.resize(align(bytes_.size()), 0); }

// rta_len counts header and data but not padding: a one-byte value gives rta_len 5 and takes 8
// bytes. The header space can be reserved at the current end because every earlier append left it
// aligned.
void Message::attribute(std::uint16_t type, const void* data, std::size_t size) {
    rtattr header{};
    header.rta_type = type;
    header.rta_len = static_cast<unsigned short>(RTA_LENGTH(size));
    const std::size_t start = bytes_.size();
    bytes_.resize(start + RTA_LENGTH(0));
    std::memcpy(bytes_.data() + start, &header, sizeof header);
    append(data, size);
}

void Message::attribute(std::uint16_t type, std::uint32_t value) {
    attribute(type, &value, sizeof value);
}

void Message::attribute(std::uint16_t type, std::uint8_t value) {
    attribute(type, &value, sizeof value);
}

// "wireguard" becomes 10 bytes with its NUL, so rta_len is 14 and 16 bytes are used.
void Message::attribute(std::uint16_t type, std::string_view text) {
    std::vector<char> withNul(text.begin(), text.end());
    withNul.push_back('\0');
    attribute(type, withNul.data(), withNul.size());
}

// Writes an empty attribute (rta_len 4) and keeps its offset; each endNested must follow a
// matching beginNested.
void Message::beginNested(std::uint16_t type) {
    nested_.push_back(bytes_.size());
    attribute(type, nullptr, 0);
}

// The length spans everything appended since the nested header, padding included: in
// newWireGuardLink it is 4 plus the 16 bytes of IFLA_INFO_KIND, so 20.
void Message::endNested() {
    const std::size_t start = nested_.back();
    nested_.pop_back();
    reinterpret_cast<rtattr*>(bytes_.data() + start)->rta_len =
        static_cast<unsigned short>(bytes_.size() - start);
}

std::uint16_t Message::type() const {
    return reinterpret_cast<const nlmsghdr*>(bytes_.data())->nlmsg_type;
}

std::uint16_t Message::flags() const {
    return reinterpret_cast<const nlmsghdr*>(bytes_.data())->nlmsg_flags;
}

void Message::setSequence(std::uint32_t sequence) { headerOf(bytes_)->nlmsg_seq = sequence; }

// The interface index is left 0 so the kernel picks one; NLM_F_EXCL makes the request fail when a
// link of that name already exists.
Message newWireGuardLink(std::string_view name) {
    Message message(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL);
    message.header(ifinfomsg{});
    message.attribute(IFLA_IFNAME, name);
    message.beginNested(IFLA_LINKINFO);
    message.attribute(IFLA_INFO_KIND, std::string_view("wireguard"));
    message.endNested();
    return message;
}

Message deleteLink(int index) {
    Message message(RTM_DELLINK, 0);
    ifinfomsg info{};
    info.ifi_index = index;
    message.header(info);
    return message;
}

// ifi_change limits the change to the IFF_UP bit, so no other flag of the link is touched.
Message setLinkUp(int index, std::optional<int> mtu) {
    Message message(RTM_NEWLINK, 0);
    ifinfomsg info{};
    info.ifi_index = index;
    info.ifi_flags = IFF_UP;
    info.ifi_change = IFF_UP;
    message.header(info);
    if (mtu) message.attribute(IFLA_MTU, static_cast<std::uint32_t>(*mtu));
    return message;
}

// IFA_LOCAL and IFA_ADDRESS carry the same address, 4 or 16 bytes by family.
Message addAddress(int index, const wireguard::IpNetwork& network) {
    Message message(RTM_NEWADDR, NLM_F_CREATE | NLM_F_EXCL);
    ifaddrmsg address{};
    address.ifa_family = familyOf(network.address.v6);
    address.ifa_prefixlen = static_cast<unsigned char>(network.prefixLength);
    address.ifa_index = static_cast<std::uint32_t>(index);
    message.header(address);
    const std::size_t size = addressSize(network.address);
    message.attribute(IFA_LOCAL, network.address.bytes.data(), size);
    message.attribute(IFA_ADDRESS, network.address.bytes.data(), size);
    return message;
}

// rtm_table holds only one byte, so a table of 256 or more (such as 51820) is sent there as
// RT_TABLE_UNSPEC and in full through RTA_TABLE; 254 fits both. Link scope and no gateway send the
// route straight out of the interface.
Message addRoute(int index, const wireguard::IpNetwork& network, std::uint32_t table) {
    Message message(RTM_NEWROUTE, NLM_F_CREATE | NLM_F_EXCL);
    rtmsg route{};
    route.rtm_family = familyOf(network.address.v6);
    route.rtm_dst_len = static_cast<unsigned char>(network.prefixLength);
    route.rtm_table = table < 256 ? static_cast<unsigned char>(table) : RT_TABLE_UNSPEC;
    route.rtm_protocol = RTPROT_BOOT;
    route.rtm_scope = RT_SCOPE_LINK;
    route.rtm_type = RTN_UNICAST;
    message.header(route);
    message.attribute(RTA_TABLE, table);
    // A prefix of 0 has no destination attribute, which makes it a default route.
    if (network.prefixLength > 0) {
        message.attribute(RTA_DST, network.address.bytes.data(), addressSize(network.address));
    }
    message.attribute(RTA_OIF, static_cast<std::uint32_t>(index));
    return message;
}

namespace {

// Both kinds route to a table. NotMarkedToTunnel inverts a fwmark match, so packets whose mark is
// not the table number look up the tunnel's table. MainWithoutDefault asks the main table but,
// with suppress_prefixlen 0, ignores a result of prefix length 0, so only more specific routes
// there win. The same fields build the deletion, so it matches the rule added.
Message ruleMessage(std::uint16_t type, std::uint16_t flags, const PolicyRule& rule) {
    Message message(type, flags);
    fib_rule_hdr header{};
    header.family = familyOf(rule.v6);
    header.action = FR_ACT_TO_TBL;
    const bool notMarked = rule.kind == PolicyRule::Kind::NotMarkedToTunnel;
    const std::uint32_t table = notMarked ? rule.table : kMainTable;
    header.table = table < 256 ? static_cast<unsigned char>(table) : RT_TABLE_UNSPEC;
    if (notMarked) header.flags = FIB_RULE_INVERT;
    message.header(header);
    message.attribute(FRA_PRIORITY, rule.priority);
    message.attribute(FRA_TABLE, table);
    if (notMarked) {
        message.attribute(FRA_FWMARK, rule.table);
    } else {
        message.attribute(FRA_SUPPRESS_PREFIXLEN, std::uint32_t{0});
    }
    return message;
}

}  // namespace

// NLM_F_EXCL makes adding a rule that already exists fail instead of duplicating it.
Message addRule(const PolicyRule& rule) {
    return ruleMessage(RTM_NEWRULE, NLM_F_CREATE | NLM_F_EXCL, rule);
}

Message deleteRule(const PolicyRule& rule) { return ruleMessage(RTM_DELRULE, 0, rule); }

// NLM_F_DUMP asks for every rule of the family; the answer is read by Socket::dump.
Message dumpRules(bool v6) {
    Message message(RTM_GETRULE, NLM_F_DUMP);
    fib_rule_hdr header{};
    header.family = familyOf(v6);
    message.header(header);
    return message;
}

// One request per interface address, in configuration order, without removing repeats.
std::vector<Message> addressRequests(const wireguard::TunnelConfig& config, int index) {
    std::vector<Message> requests;
    for (const wireguard::IpNetwork& address : config.interfaceSection.addresses) {
        requests.push_back(addAddress(index, address));
    }
    return requests;
}

std::vector<Message> routeRequests(const wireguard::TunnelConfig& config, int index,
                                   std::uint32_t table) {
    std::vector<Message> requests;
    std::vector<wireguard::IpNetwork> seen;
    for (const wireguard::PeerSection& peer : config.peers) {
        for (const wireguard::IpNetwork& network : peer.allowedIps) {
            if (std::find(seen.begin(), seen.end(), network) != seen.end()) continue;
            seen.push_back(network);
            requests.push_back(
                addRoute(index, network, network.isDefaultRoute() ? table : kMainTable));
        }
    }
    return requests;
}

std::vector<PolicyRule> policyRules(const wireguard::TunnelConfig& config, std::uint32_t table) {
    bool v4 = false;
    bool v6 = false;
    for (const wireguard::PeerSection& peer : config.peers) {
        for (const wireguard::IpNetwork& network : peer.allowedIps) {
            if (!network.isDefaultRoute()) continue;
            (network.address.v6 ? v6 : v4) = true;
        }
    }
    std::vector<PolicyRule> rules;
    // IPv4 (false) first, then IPv6, each pair in the same order.
    for (const bool family : {false, true}) {
        if (!(family ? v6 : v4)) continue;
        rules.push_back({PolicyRule::Kind::NotMarkedToTunnel, family, table, kNotMarkedPriority});
        rules.push_back(
            {PolicyRule::Kind::MainWithoutDefault, family, table, kMainWithoutDefaultPriority});
    }
    return rules;
}

// Each rule message yields one entry, repeats kept. The table starts as the header's byte and is
// replaced by FRA_TABLE when present, which is the only place a table of 256 or more appears.
std::vector<std::uint32_t> ruleTables(const std::vector<std::uint8_t>& answer) {
    std::vector<std::uint32_t> tables;
    std::size_t offset = 0;
    while (offset + sizeof(nlmsghdr) <= answer.size()) {
        nlmsghdr header;
        std::memcpy(&header, answer.data() + offset, sizeof header);
        // A length that is too short or runs past the buffer ends the walk; the tables found so
        // far are returned.
        if (header.nlmsg_len < sizeof header || offset + header.nlmsg_len > answer.size()) break;
        if (header.nlmsg_type == RTM_NEWRULE &&
            header.nlmsg_len >= NLMSG_LENGTH(sizeof(fib_rule_hdr))) {
            fib_rule_hdr rule;
            std::memcpy(&rule, answer.data() + offset + NLMSG_HDRLEN, sizeof rule);
            std::uint32_t table = rule.table;
            // Attributes begin after the family header, at an aligned offset from the start of the
            // message.
            std::size_t at = offset + NLMSG_LENGTH(sizeof(fib_rule_hdr));
            at = offset + align(at - offset);
            const std::size_t end = offset + header.nlmsg_len;
            while (at + sizeof(rtattr) <= end) {
                rtattr attribute;
                std::memcpy(&attribute, answer.data() + at, sizeof attribute);
                // A malformed attribute ends this message's attributes; the table found so far is
                // kept.
                if (attribute.rta_len < sizeof attribute || at + attribute.rta_len > end) break;
                if (attribute.rta_type == FRA_TABLE &&
                    attribute.rta_len >= RTA_LENGTH(sizeof(std::uint32_t))) {
                    std::memcpy(&table, answer.data() + at + RTA_LENGTH(0), sizeof table);
                }
                at += align(attribute.rta_len);
            }
            tables.push_back(table);
        }
        offset += align(header.nlmsg_len);
    }
    return tables;
}

// Any failure leaves fd_ at -1, so isOpen() is false and every call fails at once. The receive
// timeout makes a silent socket end recv with an error instead of blocking. Binding with port id 0
// lets the kernel assign one.
Socket::Socket() {
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd_ < 0) return;
    const timeval timeout{kAnswerSeconds, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

Socket::~Socket() {
    if (fd_ >= 0) ::close(fd_);
}

namespace {

// Port id 0 addresses the kernel; a partial send counts as failure.
bool sendTo(int fd, const std::vector<std::uint8_t>& bytes) {
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    const ssize_t sent = ::sendto(fd, bytes.data(), bytes.size(), 0,
                                  reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    return sent == static_cast<ssize_t>(bytes.size());
}

}  // namespace

// Returns EBADF when the socket is not open. The first request gets sequence 1.
int Socket::request(Message message) {
    if (fd_ < 0) return EBADF;
    const std::uint32_t sequence = ++sequence_;
    message.setSequence(sequence);
    std::vector<std::uint8_t> bytes = message.bytes();
    // The acknowledgement makes the kernel answer with NLMSG_ERROR on success too, with error 0.
    headerOf(bytes)->nlmsg_flags |= NLM_F_ACK;
    // errno may be 0 after a short send, hence EIO.
    if (!sendTo(fd_, bytes)) return errno ? errno : EIO;
    alignas(nlmsghdr) std::uint8_t answer[8192];
    for (;;) {
        const ssize_t size = ::recv(fd_, answer, sizeof answer, 0);
        // A receive interrupted by a signal is retried; a timeout ends the wait with errno.
        if (size < 0 && errno == EINTR) continue;
        if (size < 0) return errno ? errno : EIO;
        for (std::size_t offset = 0; offset + sizeof(nlmsghdr) <= std::size_t(size);) {
            const auto* header = reinterpret_cast<const nlmsghdr*>(answer + offset);
            if (header->nlmsg_len < sizeof(nlmsghdr)) break;
            // Answers with other sequence numbers, such as late ones from an earlier request, are
            // skipped. The kernel reports a negative errno, so -EEXIST comes back as EEXIST and
            // success as 0.
            if (header->nlmsg_seq == sequence && header->nlmsg_type == NLMSG_ERROR) {
                const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
                return -error->error;
            }
            offset += NLMSG_ALIGN(header->nlmsg_len);
        }
    }
}

// No acknowledgement is asked for; the dump ends with NLMSG_DONE, possibly after several receives,
// each adding to `collected`.
std::optional<std::vector<std::uint8_t>> Socket::dump(Message message) {
    if (fd_ < 0) return std::nullopt;
    const std::uint32_t sequence = ++sequence_;
    message.setSequence(sequence);
    if (!sendTo(fd_, message.bytes())) return std::nullopt;
    std::vector<std::uint8_t> collected;
    alignas(nlmsghdr) std::uint8_t answer[32768];
    for (;;) {
        const ssize_t size = ::recv(fd_, answer, sizeof answer, 0);
        if (size < 0 && errno == EINTR) continue;
        if (size < 0) return std::nullopt;
        for (std::size_t offset = 0; offset + sizeof(nlmsghdr) <= std::size_t(size);) {
            const auto* header = reinterpret_cast<const nlmsghdr*>(answer + offset);
            // Any malformed message, or an error answer below, discards the whole dump.
            if (header->nlmsg_len < sizeof(nlmsghdr) ||
                offset + header->nlmsg_len > std::size_t(size)) {
                return std::nullopt;
            }
            if (header->nlmsg_seq == sequence) {
                if (header->nlmsg_type == NLMSG_DONE) return collected;
                if (header->nlmsg_type == NLMSG_ERROR) return std::nullopt;
                collected.insert(collected.end(), answer + offset,
                                 answer + offset + NLMSG_ALIGN(header->nlmsg_len));
            }
            offset += NLMSG_ALIGN(header->nlmsg_len);
        }
    }
}

}  // namespace norvane::rtnetlink
