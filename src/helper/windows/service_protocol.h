#pragma once

// The messages between the client and norvane-service.exe on the named pipe
// \\.\pipe\norvane-service. Plain C++20 and header-only, so that the service (Win32, no Qt) and
// the client (Qt, whose QLocalSocket speaks named pipes on Windows) share one codec.
//
// Framing: a 4-byte little-endian length N with 1 <= N <= kMostMessageBytes, then N bytes of
// body. A length outside that range ends the connection without reading on.
//
// Body: one tag byte, then the tag's fields in this order and nothing after them:
//   text      u32 LE byte count, then that many bytes of UTF-8 (no NUL)
//   flag      one byte, 0 or 1
//   int32     4 bytes LE, two's complement; int64: 8 bytes LE
//   outcomes  u32 LE count (at most kMostOutcomes), then per rule: text name, int32 exit code
//   status    text state, flag killSwitchEngaged, text interfaceName, int64 lastHandshake
//
// Requests (client to service); one at a time per connection, each answered by one reply:
//   'C' Connect          text configuration
//   'D' Disconnect
//   'S' Status
//   'K' ClearKillSwitch
// Replies (service to client):
//   'o' Done             outcomes (none for Connect; the rules deleted for the other two)
//   's' Status           status
//   'e' Error            int32 ErrorKind, text message (a fixed text meant for the user)
// Pushed by the service to every connection, between replies:
//   'n' StatusChanged    status
//
// state: a tunnel stage code ("connected", "connecting", "disconnecting", "disconnected").
// lastHandshake: seconds since the Unix epoch of the last completed handshake, 0 for none.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace norvane::service {

// The pipe's name: \\.\pipe\ followed by this.
inline constexpr char kPipeName[] = "norvane-service";
inline constexpr wchar_t kPipePath[] = L"\\\\.\\pipe\\norvane-service";
// The service's name in the Service Control Manager.
inline constexpr wchar_t kServiceName[] = L"NorvaneService";

inline constexpr std::size_t kFrameHeaderBytes = 4;
inline constexpr std::size_t kMostMessageBytes = 64 * 1024;
inline constexpr std::size_t kMostOutcomes = 16;

enum class ErrorKind : std::int32_t {
    NotAuthorized = 1,         // the caller may not do this (the tunnel is another user's)
    InvalidConfiguration = 2,  // the configuration reader refused the configuration
    NoAnswer = 3,              // the server did not answer within the wait
    Busy = 4,                  // another operation is under way
    Failed = 5,                // anything else
};

struct Status {
    std::string state = "disconnected";
    bool killSwitchEngaged = false;
    std::string interfaceName;
    std::int64_t lastHandshake = 0;
    bool operator==(const Status&) const = default;
};

struct RuleOutcome {
    std::string rule;
    std::int32_t exitCode = 0;
    bool operator==(const RuleOutcome&) const = default;
};

struct ConnectRequest {
    std::string configuration;
    bool operator==(const ConnectRequest&) const = default;
};
struct DisconnectRequest {
    bool operator==(const DisconnectRequest&) const = default;
};
struct StatusRequest {
    bool operator==(const StatusRequest&) const = default;
};
struct ClearKillSwitchRequest {
    bool operator==(const ClearKillSwitchRequest&) const = default;
};
using Request =
    std::variant<ConnectRequest, DisconnectRequest, StatusRequest, ClearKillSwitchRequest>;

struct DoneReply {
    std::vector<RuleOutcome> rules;
    bool operator==(const DoneReply&) const = default;
};
struct StatusReply {
    Status status;
    bool operator==(const StatusReply&) const = default;
};
struct ErrorReply {
    ErrorKind kind = ErrorKind::Failed;
    std::string message;
    bool operator==(const ErrorReply&) const = default;
};
struct StatusChanged {
    Status status;
    bool operator==(const StatusChanged&) const = default;
};
// Everything the service sends.
using ServiceMessage = std::variant<DoneReply, StatusReply, ErrorReply, StatusChanged>;

namespace detail {

class Writer {
public:
    explicit Writer(char tag) { bytes_.push_back(tag); }
    void u32(std::uint32_t value) {
        for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(char((value >> shift) & 0xff));
    }
    void i32(std::int32_t value) { u32(static_cast<std::uint32_t>(value)); }
    void i64(std::int64_t value) {
        const auto bits = static_cast<std::uint64_t>(value);
        for (int shift = 0; shift < 64; shift += 8) bytes_.push_back(char((bits >> shift) & 0xff));
    }
    void flag(bool value) { bytes_.push_back(value ? 1 : 0); }
    void text(std::string_view value) {
        u32(static_cast<std::uint32_t>(value.size()));
        bytes_.append(value);
    }
    void status(const Status& value) {
        text(value.state);
        flag(value.killSwitchEngaged);
        text(value.interfaceName);
        i64(value.lastHandshake);
    }
    void outcomes(const std::vector<RuleOutcome>& rules) {
        u32(static_cast<std::uint32_t>(rules.size()));
        for (const RuleOutcome& rule : rules) {
            text(rule.rule);
            i32(rule.exitCode);
        }
    }
    std::string take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

// Reads fields off a body; any read past the end, or a field out of its form, fails the reader
// for good, and the message is refused.
class Reader {
public:
    explicit Reader(std::string_view body) : rest_(body) {}
    bool ok() const { return ok_; }
    bool atEnd() const { return ok_ && rest_.empty(); }

    std::uint32_t u32() {
        if (!take(4)) return 0;
        std::uint32_t value = 0;
        for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(taken_[i]);
        return value;
    }
    std::int32_t i32() { return static_cast<std::int32_t>(u32()); }
    std::int64_t i64() {
        if (!take(8)) return 0;
        std::uint64_t value = 0;
        for (int i = 7; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(taken_[i]);
        return static_cast<std::int64_t>(value);
    }
    bool flag() {
        if (!take(1)) return false;
        if (taken_[0] != 0 && taken_[0] != 1) ok_ = false;
        return taken_[0] == 1;
    }
    std::string text() {
        const std::uint32_t size = u32();
        if (!ok_ || size > rest_.size() || !take(size)) return fail();
        if (!validUtf8(taken_)) return fail();
        return std::string(taken_);
    }
    Status status() {
        Status value;
        value.state = text();
        value.killSwitchEngaged = flag();
        value.interfaceName = text();
        value.lastHandshake = i64();
        return value;
    }
    std::vector<RuleOutcome> outcomes() {
        std::vector<RuleOutcome> rules;
        const std::uint32_t count = u32();
        if (count > kMostOutcomes) {
            ok_ = false;
            return rules;
        }
        for (std::uint32_t i = 0; ok_ && i < count; ++i) {
            RuleOutcome outcome;
            outcome.rule = text();
            outcome.exitCode = i32();
            rules.push_back(std::move(outcome));
        }
        return rules;
    }

    // Well-formed UTF-8 without NUL, overlong forms or surrogates.
    static bool validUtf8(std::string_view text) {
        std::size_t i = 0;
        while (i < text.size()) {
            const auto lead = static_cast<unsigned char>(text[i]);
            if (lead == 0) return false;
            std::size_t length = 0;
            std::uint32_t point = 0;
            if (lead < 0x80) {
                ++i;
                continue;
            } else if (lead >= 0xc2 && lead <= 0xdf) {
                length = 2;
                point = lead & 0x1f;
            } else if (lead >= 0xe0 && lead <= 0xef) {
                length = 3;
                point = lead & 0x0f;
            } else if (lead >= 0xf0 && lead <= 0xf4) {
                length = 4;
                point = lead & 0x07;
            } else {
                return false;
            }
            if (i + length > text.size()) return false;
            for (std::size_t k = 1; k < length; ++k) {
                const auto next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xc0) != 0x80) return false;
                point = (point << 6) | (next & 0x3f);
            }
            if ((length == 3 && point < 0x800) || (length == 4 && point < 0x10000) ||
                point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) {
                return false;
            }
            i += length;
        }
        return true;
    }

private:
    bool take(std::size_t count) {
        if (!ok_ || count > rest_.size()) {
            ok_ = false;
            return false;
        }
        taken_ = rest_.substr(0, count);
        rest_.remove_prefix(count);
        return true;
    }
    std::string fail() {
        ok_ = false;
        return {};
    }

    std::string_view rest_;
    std::string_view taken_;
    bool ok_ = true;
};

template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace detail

// The body of a request or a message, without the frame's length.
inline std::string encodeBody(const Request& request) {
    return std::visit(detail::Overloaded{
                          [](const ConnectRequest& connect) {
                              detail::Writer writer('C');
                              writer.text(connect.configuration);
                              return writer.take();
                          },
                          [](const DisconnectRequest&) { return detail::Writer('D').take(); },
                          [](const StatusRequest&) { return detail::Writer('S').take(); },
                          [](const ClearKillSwitchRequest&) { return detail::Writer('K').take(); },
                      },
                      request);
}

inline std::string encodeBody(const ServiceMessage& message) {
    return std::visit(detail::Overloaded{
                          [](const DoneReply& done) {
                              detail::Writer writer('o');
                              writer.outcomes(done.rules);
                              return writer.take();
                          },
                          [](const StatusReply& reply) {
                              detail::Writer writer('s');
                              writer.status(reply.status);
                              return writer.take();
                          },
                          [](const ErrorReply& error) {
                              detail::Writer writer('e');
                              writer.i32(static_cast<std::int32_t>(error.kind));
                              writer.text(error.message);
                              return writer.take();
                          },
                          [](const StatusChanged& changed) {
                              detail::Writer writer('n');
                              writer.status(changed.status);
                              return writer.take();
                          },
                      },
                      message);
}

// The length prefix of a body (which must be 1 to kMostMessageBytes long).
inline std::string frameHeader(std::size_t bodyBytes) {
    std::string header(kFrameHeaderBytes, '\0');
    for (std::size_t i = 0; i < kFrameHeaderBytes; ++i)
        header[i] = char((bodyBytes >> (8 * i)) & 0xff);
    return header;
}

// A whole frame, or nothing when the body is too large to send.
template <class Message>
std::optional<std::string> encodeFrame(const Message& message) {
    std::string body = encodeBody(message);
    if (body.empty() || body.size() > kMostMessageBytes) return std::nullopt;
    return frameHeader(body.size()) + body;
}

// The body length a frame header announces, or nothing when it is out of range.
inline std::optional<std::size_t> bodyLength(std::string_view header) {
    if (header.size() != kFrameHeaderBytes) return std::nullopt;
    std::size_t length = 0;
    for (std::size_t i = kFrameHeaderBytes; i-- > 0;)
        length = (length << 8) | static_cast<unsigned char>(header[i]);
    if (length == 0 || length > kMostMessageBytes) return std::nullopt;
    return length;
}

// Nothing for a body that is not exactly one request of the table above.
inline std::optional<Request> decodeRequest(std::string_view body) {
    if (body.empty()) return std::nullopt;
    detail::Reader reader(body.substr(1));
    Request request;
    switch (body[0]) {
        case 'C':
            request = ConnectRequest{reader.text()};
            break;
        case 'D':
            request = DisconnectRequest{};
            break;
        case 'S':
            request = StatusRequest{};
            break;
        case 'K':
            request = ClearKillSwitchRequest{};
            break;
        default:
            return std::nullopt;
    }
    if (!reader.atEnd()) return std::nullopt;
    return request;
}

inline std::optional<ServiceMessage> decodeServiceMessage(std::string_view body) {
    if (body.empty()) return std::nullopt;
    detail::Reader reader(body.substr(1));
    ServiceMessage message;
    switch (body[0]) {
        case 'o':
            message = DoneReply{reader.outcomes()};
            break;
        case 's':
            message = StatusReply{reader.status()};
            break;
        case 'e': {
            const std::int32_t kind = reader.i32();
            std::string text = reader.text();
            if (kind < static_cast<std::int32_t>(ErrorKind::NotAuthorized) ||
                kind > static_cast<std::int32_t>(ErrorKind::Failed)) {
                return std::nullopt;
            }
            message = ErrorReply{static_cast<ErrorKind>(kind), std::move(text)};
            break;
        }
        case 'n':
            message = StatusChanged{reader.status()};
            break;
        default:
            return std::nullopt;
    }
    if (!reader.atEnd()) return std::nullopt;
    return message;
}

}  // namespace norvane::service
