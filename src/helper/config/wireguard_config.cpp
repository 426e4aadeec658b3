/*
 * Parses a tunnel configuration in the tools' INI-like text form into a TunnelConfig, refusing
 * anything outside a narrow accepted form, and writes a TunnelConfig back as text.
 * parseTunnelConfig runs a fresh Reader, which first checks the whole text for size, control
 * characters and non-ASCII bytes. The Reader then reads the text line by line, tracking the
 * current section and the single-valued keys already seen, and ends with checks for the required
 * sections and keys. Values go through small parsers for base64 keys, decimal numbers, IPv4 and
 * IPv6 addresses, networks, host names and endpoints. Errors come back as a ConfigError whose
 * message names the line, not as exceptions.
 */
#include "wireguard_config.h"

#include <algorithm>
#include <charconv>

namespace norvane::wireguard {
namespace {

// The standard base64 alphabet; a character's index in it is its 6-bit value in keyToBase64 and
// keyFromBase64.
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::string_view kHookMessage =
    "The tunnel configuration runs commands (PreUp/PostUp/PreDown/PostDown), which this client "
    "does not allow";
constexpr std::string_view kControlMessage =
    "The tunnel configuration holds a control character, which this client does not allow";

// Only space and tab count as blanks; a carriage return never reaches trimmed, since read strips
// it from line ends and refuses it elsewhere.
bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
// ASCII-only lowering is enough because read refuses every byte at or above 0x80 before any key is
// compared.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
    return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

// Splits a comma list; blanks around each item are dropped. An empty item (",," or a comma at
// either end) leaves an empty view in the result, which no item form accepts.
std::vector<std::string_view> commaList(std::string_view text) {
    std::vector<std::string_view> items;
    while (true) {
        const std::size_t comma = text.find(',');
        items.push_back(trimmed(text.substr(0, comma)));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return items;
}

// A decimal number without sign or leading zeros, at most `most`.
std::optional<unsigned long> parseNumber(std::string_view text, unsigned long most) {
    // At most nine digits, so the value fits in unsigned long and from_chars cannot overflow; "0"
    // passes, while "007" and "+7" do not.
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), isDigit) ||
        (text.size() > 1 && text.front() == '0')) {
        return std::nullopt;
    }
    unsigned long value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > most) return std::nullopt;
    return value;
}

std::optional<std::array<std::uint8_t, 4>> parseIpv4(std::string_view text) {
    std::array<std::uint8_t, 4> bytes{};
    // Exactly four parts: each of the first three must end at a dot and the fourth must contain
    // none, so "1.2.3" and "1.2.3.4.5" both fail. Each part is 0 to 255 without leading zeros.
    for (std::size_t i = 0; i < 4; ++i) {
        const std::size_t dot = text.find('.');
        if ((i < 3) != (dot != std::string_view::npos)) return std::nullopt;
        const auto part = parseNumber(text.substr(0, dot), 255);
        if (!part) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(*part);
        if (i < 3) text.remove_prefix(dot + 1);
    }
    return bytes;
}

std::optional<int> hexDigit(char c) {
    if (isDigit(c)) return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return std::nullopt;
}

// RFC 4291 text: eight groups of one to four hex digits, one "::" for a run of zero groups, the
// last 32 bits optionally in dotted decimal. No zone, no brackets.
std::optional<std::array<std::uint8_t, 16>> parseIpv6(std::string_view text) {
    std::vector<std::uint16_t> head;
    std::vector<std::uint16_t> tail;
    bool compressed = false;
    // Only the first "::" splits the text; a second one anywhere after it is refused just below.
    const std::size_t gap = text.find("::");
    std::string_view before = text;
    std::string_view after;
    if (gap != std::string_view::npos) {
        compressed = true;
        before = text.substr(0, gap);
        after = text.substr(gap + 2);
        if (after.find("::") != std::string_view::npos) return std::nullopt;
    }
    // Reads groups into `groups`; the part after the gap (or the whole text) may end in IPv4.
    const auto readGroups = [](std::string_view part, std::vector<std::uint16_t>& groups,
                               bool mayEndInIpv4) {
        // An empty side is the normal case for "::1" (empty head) or "fe80::" (empty tail).
        if (part.empty()) return true;
        while (true) {
            const std::size_t colon = part.find(':');
            const std::string_view group = part.substr(0, colon);
            if (colon == std::string_view::npos && mayEndInIpv4 &&
                group.find('.') != std::string_view::npos) {
                const auto v4 = parseIpv4(group);
                if (!v4) return false;
                groups.push_back(static_cast<std::uint16_t>((*v4)[0] << 8 | (*v4)[1]));
                groups.push_back(static_cast<std::uint16_t>((*v4)[2] << 8 | (*v4)[3]));
                return true;
            }
            // An empty group comes from a lone leading or trailing colon, e.g. ":1:2:3:4:5:6:7",
            // or from ":::"; a group of more than four digits is refused too.
            if (group.empty() || group.size() > 4) return false;
            std::uint16_t value = 0;
            for (const char c : group) {
                const auto digit = hexDigit(c);
                if (!digit) return false;
                value = static_cast<std::uint16_t>(value << 4 | *digit);
            }
            groups.push_back(value);
            if (colon == std::string_view::npos) return true;
            part.remove_prefix(colon + 1);
        }
    };
    if (!readGroups(before, head, !compressed) || !readGroups(after, tail, compressed)) {
        return std::nullopt;
    }
    const std::size_t given = head.size() + tail.size();
    // A "::" must stand for at least one zero group, so at most seven groups may be given around
    // it; without it, exactly eight are needed. Example: "fe80::1" gives head [0xfe80] and tail
    // [0x1], and the six groups between are zero.
    if (compressed ? given > 7 : given != 8) return std::nullopt;
    std::array<std::uint16_t, 8> groups{};
    std::copy(head.begin(), head.end(), groups.begin());
    // The tail is right-aligned against the end, leaving the gap's zeros between head and tail.
    std::copy(tail.begin(), tail.end(), groups.end() - static_cast<std::ptrdiff_t>(tail.size()));
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < 8; ++i) {
        bytes[2 * i] = static_cast<std::uint8_t>(groups[i] >> 8);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(groups[i] & 0xff);
    }
    return bytes;
}

// "address" or "address/prefix"; without a prefix the network is the one address.
std::optional<IpNetwork> parseNetwork(std::string_view text) {
    const std::size_t slash = text.find('/');
    const auto address = parseIpAddress(text.substr(0, slash));
    if (!address) return std::nullopt;
    const int most = address->v6 ? 128 : 32;
    IpNetwork network{*address, most};
    if (slash != std::string_view::npos) {
        const auto prefix = parseNumber(text.substr(slash + 1), static_cast<unsigned long>(most));
        if (!prefix) return std::nullopt;
        network.prefixLength = static_cast<int>(*prefix);
    }
    return network;
}

// Letters, digits, dots and hyphens in labels of 1-63 characters that neither start nor end
// with a hyphen, 253 characters in all. The last label starts with a letter, so a name is never
// one of the numeric forms a resolver reads as an address ("127.1", "0x7f.1", "1.2.3.999").
bool isHostName(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    std::string_view last;
    while (true) {
        const std::size_t dot = name.find('.');
        const std::string_view label = name.substr(0, dot);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
            return false;
        }
        for (const char c : label) {
            if (!isLetter(c) && !isDigit(c) && c != '-') return false;
        }
        last = label;
        if (dot == std::string_view::npos) break;
        name.remove_prefix(dot + 1);
    }
    // last is never empty here, since every label was checked to be non-empty.
    return isLetter(last.front());
}

std::optional<Endpoint> parseEndpoint(std::string_view text) {
    // The last colon separates the port, so a bracketed IPv6 host such as "[fd00::1]:51820" keeps
    // its own colons. An unbracketed one such as "fd00::1:51820" is refused, being neither IPv4
    // nor a host name.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto port = parseNumber(text.substr(colon + 1), 65535);
    // Port 0 is refused for an endpoint, unlike ListenPort.
    if (!port || *port == 0) return std::nullopt;
    Endpoint endpoint;
    endpoint.port = static_cast<std::uint16_t>(*port);
    const std::string_view host = text.substr(0, colon);
    // Brackets are required around IPv6 and accepted only there; "[]" is too short, fails the
    // later tests and is refused.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        const auto v6 = parseIpv6(host.substr(1, host.size() - 2));
        if (!v6) return std::nullopt;
        endpoint.host = IpAddress{true, *v6};
    } else if (const auto v4 = parseIpv4(host)) {
        IpAddress address;
        std::copy(v4->begin(), v4->end(), address.bytes.begin());
        endpoint.host = address;
    } else if (isHostName(host)) {
        endpoint.host = std::string(host);
    } else {
        return std::nullopt;
    }
    return endpoint;
}

std::string lineNote(std::size_t line) { return " (line " + std::to_string(line) + ")"; }

// None until the first header; any key set there is refused.
enum class Section { None, Interface, Peer };

enum class KeyId {
    PrivateKey,
    Address,
    Dns,
    Mtu,
    ListenPort,
    PublicKey,
    PresharedKey,
    AllowedIps,
    Endpoint,
    PersistentKeepalive,
};

// One row per accepted key: its spelling for matching and writing, the section it belongs to, and
// whether further lines add to a list.
struct KnownKey {
    std::string_view spelling;
    KeyId id;
    Section section;
    bool repeatable;  // a list: each line adds to it
};

constexpr KnownKey kKnownKeys[] = {
    {"PrivateKey", KeyId::PrivateKey, Section::Interface, false},
    {"Address", KeyId::Address, Section::Interface, true},
    {"DNS", KeyId::Dns, Section::Interface, true},
    {"MTU", KeyId::Mtu, Section::Interface, false},
    {"ListenPort", KeyId::ListenPort, Section::Interface, false},
    {"PublicKey", KeyId::PublicKey, Section::Peer, false},
    {"PresharedKey", KeyId::PresharedKey, Section::Peer, false},
    {"AllowedIPs", KeyId::AllowedIps, Section::Peer, true},
    {"Endpoint", KeyId::Endpoint, Section::Peer, false},
    {"PersistentKeepalive", KeyId::PersistentKeepalive, Section::Peer, false},
};

// Keys the tools know that this client refuses: Table and FwMark would move the tunnel's routes
// and marks out from under the rules the helper keeps for it, and SaveConfig writes the running
// state back into the file as administrator.
constexpr std::string_view kRefusedKeys[] = {"Table", "FwMark", "SaveConfig"};

// Hook keys are matched after every blank in the key is removed, so "Post Up" is refused like
// "PostUp".
constexpr std::string_view kHooks[] = {"PreUp", "PostUp", "PreDown", "PostDown"};

// Reads one configuration; each member function either fills the value or sets the error.
class Reader {
public:
    std::variant<TunnelConfig, ConfigError> read(std::string_view text);

private:
    // Stores the message and returns false, so every check can end with return fail(...).
    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }
    bool readLine(std::string_view line);
    bool endSection();
    bool readValue(const KnownKey& key, std::string_view value);

    TunnelConfig config_;
    std::string error_;
    std::size_t lineNumber_ = 0;
    Section section_ = Section::None;
    // Guards against a second [Interface] and against a [Peer] before it.
    bool sawInterface_ = false;
    // Set when a PrivateKey value parses, and checked only once the whole text is read.
    bool sawPrivateKey_ = false;
    bool sawPublicKey_ = false;  // of the current peer
    std::size_t peerLine_ = 0;   // where the current peer's header is
    std::vector<KeyId> seen_;    // single-valued keys of the current section
};

std::variant<TunnelConfig, ConfigError> Reader::read(std::string_view text) {
    // Size is checked before any per-byte scan.
    if (text.size() > kMostConfigBytes) {
        return ConfigError{"The tunnel configuration is too large"};
    }
    // The whole text first: a control character inside a key would make the lines below differ
    // from the lines the tools read.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // A carriage return passes only directly before a line feed; a lone CR, any other byte
        // below 0x20 except tab, and DEL are refused. Example: "a\r\nb" passes, "a\rb" does not.
        const bool lineEnd = c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n');
        if ((c < 0x20 && c != '\t' && !lineEnd) || c == 0x7f) {
            return ConfigError{std::string(kControlMessage)};
        }
    }
    std::size_t number = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') ++number;
        if (static_cast<unsigned char>(text[i]) >= 0x80) {
            return ConfigError{
                "The tunnel configuration holds a character other than plain ASCII, which this "
                "client does not allow" +
                lineNote(number + 1)};
        }
    }
    // Lines end at line feeds, and a trailing CR is stripped so CRLF text reads like LF text; a
    // final line feed leaves no empty extra line.
    while (!text.empty()) {
        ++lineNumber_;
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!readLine(line)) return ConfigError{error_};
    }
    // The last section is closed here too, so a final [Peer] without PublicKey is reported with
    // its header's line.
    if (!endSection()) return ConfigError{error_};
    // The final checks run in order: [Interface], then PrivateKey, then at least one peer, and
    // only the first one missing is reported.
    if (!sawInterface_) return ConfigError{"The tunnel configuration has no [Interface] section"};
    if (!sawPrivateKey_) {
        return ConfigError{"The tunnel configuration has no PrivateKey in its [Interface] section"};
    }
    if (config_.peers.empty()) return ConfigError{"The tunnel configuration has no [Peer] section"};
    return config_;
}

// Runs before each section header and once at the end of the text. It resets the single-valued
// keys, so each section may set each of them once.
bool Reader::endSection() {
    if (section_ == Section::Peer && !sawPublicKey_) {
        return fail("The tunnel configuration has a [Peer] section without PublicKey" +
                    lineNote(peerLine_));
    }
    seen_.clear();
    return true;
}

bool Reader::readLine(std::string_view line) {
    // A '#' starts a comment anywhere on the line, even after a value; base64 keys, numbers,
    // addresses and host names never contain '#'.
    line = trimmed(line.substr(0, line.find('#')));
    if (line.empty()) return true;

    // The key as each tool would see it: the text before "=" (the whole line without one), blanks
    // around it dropped. A hook is refused whatever else is wrong with its line; blanks inside do
    // not hide it.
    const std::string_view key = trimmed(line.substr(0, line.find('=')));
    // Inner blanks are dropped only for the hook test.
    std::string squeezed;
    for (const char c : key) {
        if (!isBlank(c)) squeezed.push_back(c);
    }
    // Hooks are checked before headers and known keys, so a hook line is refused even outside any
    // section or without "=".
    for (const std::string_view hook : kHooks) {
        if (equalsIgnoringCase(squeezed, hook)) return fail(std::string(kHookMessage));
    }

    // The whole trimmed line is compared, ignoring case: "[interface]" matches, while "[ Interface
    // ]" or "[Interface] x" is an unknown section.
    if (line.front() == '[') {
        if (!endSection()) return false;
        if (equalsIgnoringCase(line, "[Interface]")) {
            if (sawInterface_) {
                return fail("The tunnel configuration has a second [Interface] section" +
                            lineNote(lineNumber_));
            }
            sawInterface_ = true;
            section_ = Section::Interface;
            return true;
        }
        if (equalsIgnoringCase(line, "[Peer]")) {
            // The interface comes first, as every configuration of the service has it and as
            // the canonical text writes it: one order, read the same by every tool.
            if (!sawInterface_) {
                return fail(
                    "The tunnel configuration has a [Peer] section before its "
                    "[Interface] section" +
                    lineNote(lineNumber_));
            }
            // Each [Peer] appends an empty peer, so the peer keys that follow write into
            // peers.back().
            section_ = Section::Peer;
            sawPublicKey_ = false;
            peerLine_ = lineNumber_;
            config_.peers.emplace_back();
            return true;
        }
        return fail("The tunnel configuration has a section this client does not know" +
                    lineNote(lineNumber_));
    }

    const std::size_t equals = line.find('=');
    const KnownKey* known = nullptr;
    // Known keys are matched against the trimmed key with inner blanks kept, so "Public Key" is
    // not PublicKey. The spellings all differ, so at most one row matches.
    for (const KnownKey& candidate : kKnownKeys) {
        if (equalsIgnoringCase(key, candidate.spelling)) known = &candidate;
    }
    if (!known) {
        for (const std::string_view refused : kRefusedKeys) {
            if (equalsIgnoringCase(key, refused)) {
                return fail("The tunnel configuration sets " + std::string(refused) +
                            ", which this client does not allow" + lineNote(lineNumber_));
            }
        }
        return fail("The tunnel configuration has a line this client does not know" +
                    lineNote(lineNumber_));
    }
    const std::string spelling(known->spelling);
    // A known key alone on its line, e.g. "MTU", has no value.
    if (equals == std::string_view::npos) {
        return fail("The tunnel configuration names " + spelling + " without a value" +
                    lineNote(lineNumber_));
    }
    if (section_ == Section::None) {
        return fail("The tunnel configuration sets " + spelling + " before any section" +
                    lineNote(lineNumber_));
    }
    // Example: PublicKey under [Interface] fails here with "outside its [Peer] section".
    if (section_ != known->section) {
        const char* where = known->section == Section::Interface ? "[Interface]" : "[Peer]";
        return fail("The tunnel configuration sets " + spelling + " outside its " + where +
                    " section" + lineNote(lineNumber_));
    }
    // seen_ holds this section's single-valued keys and was cleared at the header, so each peer
    // may set its own PublicKey once.
    if (!known->repeatable) {
        if (std::find(seen_.begin(), seen_.end(), known->id) != seen_.end()) {
            return fail("The tunnel configuration sets " + spelling + " twice in one section" +
                        lineNote(lineNumber_));
        }
        seen_.push_back(known->id);
    }
    // The value is everything after the first '='. No key contains '=', so a base64 key's trailing
    // '=' stays in the value.
    if (!readValue(*known, trimmed(line.substr(equals + 1)))) {
        return fail("The tunnel configuration has an invalid " + spelling + lineNote(lineNumber_));
    }
    return true;
}

bool Reader::readValue(const KnownKey& key, std::string_view value) {
    InterfaceSection& interface = config_.interfaceSection;
    switch (key.id) {
        case KeyId::PrivateKey:
        case KeyId::PublicKey:
        case KeyId::PresharedKey: {
            // All three keys pass the same 44-character base64 check.
            const auto parsed = keyFromBase64(value);
            if (!parsed) return false;
            if (key.id == KeyId::PrivateKey) {
                interface.privateKey = *parsed;
                sawPrivateKey_ = true;
            } else if (key.id == KeyId::PublicKey) {
                // peers.back() exists, because a peer key passes the section check only after a
                // [Peer] header appended a peer.
                config_.peers.back().publicKey = *parsed;
                sawPublicKey_ = true;
            } else {
                config_.peers.back().presharedKey = *parsed;
            }
            return true;
        }
        case KeyId::Address:
        case KeyId::AllowedIps: {
            std::vector<IpNetwork>& networks =
                key.id == KeyId::Address ? interface.addresses : config_.peers.back().allowedIps;
            for (const std::string_view item : commaList(value)) {
                const auto network = parseNetwork(item);
                if (!network) return false;
                networks.push_back(*network);
            }
            return true;
        }
        case KeyId::Dns:
            for (const std::string_view item : commaList(value)) {
                if (const auto address = parseIpAddress(item)) {
                    interface.dnsServers.push_back(*address);
                } else if (isHostName(item)) {
                    interface.dnsSearchDomains.emplace_back(item);
                } else {
                    return false;
                }
            }
            return true;
        case KeyId::Mtu: {
            // MTU must lie from 576 to 9000: "1420" passes, while "500" and "9001" do not.
            const auto mtu = parseNumber(value, 9000);
            if (!mtu || *mtu < 576) return false;
            interface.mtu = static_cast<int>(*mtu);
            return true;
        }
        case KeyId::ListenPort: {
            // ListenPort accepts 0, unlike an endpoint's port.
            const auto port = parseNumber(value, 65535);
            if (!port) return false;
            interface.listenPort = static_cast<std::uint16_t>(*port);
            return true;
        }
        case KeyId::Endpoint: {
            const auto endpoint = parseEndpoint(value);
            if (!endpoint) return false;
            config_.peers.back().endpoint = *endpoint;
            return true;
        }
        case KeyId::PersistentKeepalive: {
            // "off" in any letter case means 0; otherwise the value is whole seconds from 0 to
            // 65535.
            if (equalsIgnoringCase(value, "off")) {
                config_.peers.back().persistentKeepalive = 0;
                return true;
            }
            const auto seconds = parseNumber(value, 65535);
            if (!seconds) return false;
            config_.peers.back().persistentKeepalive = static_cast<int>(*seconds);
            return true;
        }
    }
    return false;
}

// Writes "key = a, b, c" as one line; an empty list writes nothing, so no key appears without a
// value.
void appendList(std::string& out, std::string_view key, const std::vector<std::string>& items) {
    if (items.empty()) return;
    out.append(key).append(" = ");
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.append(", ");
        out.append(items[i]);
    }
    out.push_back('\n');
}

template <typename T>
std::vector<std::string> texts(const std::vector<T>& values) {
    std::vector<std::string> result;
    for (const T& value : values) result.push_back(value.text());
    return result;
}

}  // namespace

std::string IpAddress::text() const {
    if (!v6) {
        return std::to_string(bytes[0]) + '.' + std::to_string(bytes[1]) + '.' +
               std::to_string(bytes[2]) + '.' + std::to_string(bytes[3]);
    }
    std::array<unsigned, 8> groups{};
    for (std::size_t i = 0; i < 8; ++i) groups[i] = bytes[2 * i] << 8 | bytes[2 * i + 1];
    // RFC 5952: an IPv4-mapped address keeps its IPv4 part in dotted decimal.
    const bool mapped =
        std::all_of(groups.begin(), groups.begin() + 5, [](unsigned g) { return g == 0; }) &&
        groups[5] == 0xffff;
    if (mapped) {
        return "::ffff:" + IpAddress{false, {bytes[12], bytes[13], bytes[14], bytes[15]}}.text();
    }
    // The longest run of two or more zero groups (the first of equals) becomes "::".
    std::size_t bestStart = 8;
    // bestLength starts at 1 and the test below is strict, so only runs of two or more zeros
    // qualify and the first of equal runs wins: 2001:db8:0:0:1:0:0:1 prints as
    // "2001:db8::1:0:0:1".
    std::size_t bestLength = 1;
    for (std::size_t i = 0; i < 8;) {
        std::size_t j = i;
        while (j < 8 && groups[j] == 0) ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        // Jumps past a whole zero run at once, or steps one group past a non-zero one.
        i = j == i ? i + 1 : j;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < 8; ++i) {
        // The run is written as "::" and skipped, and the separator check then adds no third
        // colon; all zeros give "::".
        if (i == bestStart) {
            out.append("::");
            i += bestLength - 1;
            continue;
        }
        if (!out.empty() && out.back() != ':') out.push_back(':');
        bool started = false;
        // Leading zero digits are dropped, but a zero group still prints one "0" at shift 0.
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned digit = groups[i] >> shift & 0xf;
            if (digit != 0 || started || shift == 0) {
                out.push_back(kHex[digit]);
                started = true;
            }
        }
    }
    return out;
}

std::string IpNetwork::text() const { return address.text() + '/' + std::to_string(prefixLength); }

std::string Endpoint::text() const {
    std::string hostText;
    // IPv6 hosts get brackets so the port's colon stays unambiguous, the same form parseEndpoint
    // requires.
    if (const auto* address = std::get_if<IpAddress>(&host)) {
        hostText = address->v6 ? '[' + address->text() + ']' : address->text();
    } else {
        hostText = std::get<std::string>(host);
    }
    return hostText + ':' + std::to_string(port);
}

// Full tunnel when any network of any peer answers true to isDefaultRoute; no peers or no
// AllowedIPs give false.
bool TunnelConfig::isFullTunnel() const {
    return std::any_of(peers.begin(), peers.end(), [](const PeerSection& peer) {
        return std::any_of(peer.allowedIps.begin(), peer.allowedIps.end(),
                           [](const IpNetwork& network) { return network.isDefaultRoute(); });
    });
}

std::string TunnelConfig::text() const {
    // Written in one fixed order: the interface keys, then each peer after a blank line. DNS lists
    // servers before search domains, whatever their order in the text that was read.
    std::string out =
        "[Interface]\nPrivateKey = " + keyToBase64(interfaceSection.privateKey) + '\n';
    appendList(out, "Address", texts(interfaceSection.addresses));
    std::vector<std::string> dns = texts(interfaceSection.dnsServers);
    dns.insert(dns.end(), interfaceSection.dnsSearchDomains.begin(),
               interfaceSection.dnsSearchDomains.end());
    appendList(out, "DNS", dns);
    if (interfaceSection.mtu) out += "MTU = " + std::to_string(*interfaceSection.mtu) + '\n';
    if (interfaceSection.listenPort) {
        out += "ListenPort = " + std::to_string(*interfaceSection.listenPort) + '\n';
    }
    for (const PeerSection& peer : peers) {
        out += "\n[Peer]\nPublicKey = " + keyToBase64(peer.publicKey) + '\n';
        if (peer.presharedKey) out += "PresharedKey = " + keyToBase64(*peer.presharedKey) + '\n';
        if (peer.endpoint) out += "Endpoint = " + peer.endpoint->text() + '\n';
        appendList(out, "AllowedIPs", texts(peer.allowedIps));
        if (peer.persistentKeepalive) {
            out += "PersistentKeepalive = " + std::to_string(*peer.persistentKeepalive) + '\n';
        }
    }
    return out;
}

// A fresh Reader per call, so no section state carries over from one text to the next.
std::variant<TunnelConfig, ConfigError> parseTunnelConfig(std::string_view text) {
    return Reader().read(text);
}

std::string keyToBase64(const Key& key) {
    std::string out;
    unsigned bits = 0;
    int count = 0;
    // Eight bits go in per byte, and full 6-bit groups come out from the top of the pending bits.
    // Unsigned overflow drops older bits, and only the low count+6 bits are ever read.
    for (const std::uint8_t byte : key) {
        bits = bits << 8 | byte;
        count += 8;
        while (count >= 6) {
            count -= 6;
            out.push_back(kBase64Alphabet[bits >> count & 0x3f]);
        }
    }
    out.push_back(
        kBase64Alphabet[bits << (6 - count) & 0x3f]);  // 4 bits left, 2 zero bits of padding
    // The single '=' makes 44 characters, the length keyFromBase64 demands.
    out.push_back('=');
    return out;
}

std::optional<Key> keyFromBase64(std::string_view text) {
    // Exactly 44 characters ending in '=': 43 characters carry 258 bits, 32 bytes plus two padding
    // bits. An '=' anywhere earlier is not in the alphabet and fails.
    if (text.size() != 44 || text[43] != '=') return std::nullopt;
    Key key{};
    unsigned bits = 0;
    int count = 0;
    std::size_t next = 0;
    for (std::size_t i = 0; i < 43; ++i) {
        const std::size_t value = kBase64Alphabet.find(text[i]);
        if (value == std::string_view::npos) return std::nullopt;
        // Pending bits never exceed 12, since count runs through 6, 12→4, 10→2, 8→0 and repeats,
        // so masking to 12 bits loses nothing.
        bits = (bits << 6 | static_cast<unsigned>(value)) & 0xfff;
        count += 6;
        if (count >= 8) {
            count -= 8;
            key[next++] = static_cast<std::uint8_t>(bits >> count & 0xff);
        }
    }
    // The two bits left over are padding and must be zero, so each key has one spelling.
    if ((bits & ((1u << count) - 1)) != 0) return std::nullopt;
    return key;
}

std::optional<IpAddress> parseIpAddress(std::string_view text) {
    IpAddress address;
    // Any colon means IPv6; otherwise only dotted-quad IPv4 is tried.
    if (text.find(':') != std::string_view::npos) {
        const auto v6 = parseIpv6(text);
        if (!v6) return std::nullopt;
        address.v6 = true;
        address.bytes = *v6;
        return address;
    }
    const auto v4 = parseIpv4(text);
    if (!v4) return std::nullopt;
    std::copy(v4->begin(), v4->end(), address.bytes.begin());
    return address;
}

}  // namespace norvane::wireguard
