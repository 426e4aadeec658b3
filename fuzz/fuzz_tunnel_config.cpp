// The strict tunnel configuration reader, held against a model of how wg-quick reads the same
// file as administrator. Invariants for every text the reader accepts: wg-quick sees exactly the
// sections the reader saw (one [Interface], then one [Peer] per peer), only keys known for their
// section, spelled so that wg's own whitespace-squeezing reader finds the same key, no script
// hook anywhere, and the same keys where keys are named; the canonical text reads back to an
// equal value and is its own canonical text. Input: the configuration bytes.
#include "helper/config/wireguard_config.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

using namespace norvane::wireguard;

namespace {

[[noreturn]] void violated() { __builtin_trap(); }

// [[:space:]] in the C locale.
bool isCSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string cTrimmed(std::string_view text) {
    while (!text.empty() && isCSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && isCSpace(text.back())) text.remove_suffix(1);
    return std::string(text);
}

std::string lowered(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

struct ModelLine {
    std::string key;  // lower case
    std::string value;
    bool squeezedDiffers = false;  // wg, which drops white space anywhere, reads another key
};

struct ModelSection {
    std::string header;  // lower case, "" before the first header
    std::vector<ModelLine> lines;
};

// wg-quick's reading under LC_ALL=C with nocasematch: `read -r` splits at LF (and drops NUL
// bytes), everything from the first "#" is a comment, the key is the text before the first "="
// (the whole line without one) and the value the text after it, both with [[:space:]] cut at
// both ends; a key starting with "[" opens a section, which is [Interface] only when the key is
// exactly that.
std::vector<ModelSection> wgQuickReading(std::string_view bytes) {
    std::string text;
    std::copy_if(bytes.begin(), bytes.end(), std::back_inserter(text),
                 [](char c) { return c != '\0'; });
    std::vector<ModelSection> sections(1);
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
        line = line.substr(0, line.find('#'));
        const std::size_t equals = line.find('=');
        const std::string key = cTrimmed(line.substr(0, equals));
        const std::string value =
            equals == std::string_view::npos ? key : cTrimmed(line.substr(equals + 1));
        if (key.empty()) continue;
        if (key.front() == '[') {
            sections.push_back({lowered(key), {}});
            continue;
        }
        std::string squeezed = key;
        squeezed.erase(std::remove_if(squeezed.begin(), squeezed.end(), isCSpace), squeezed.end());
        sections.back().lines.push_back({lowered(key), value, squeezed != key});
    }
    return sections;
}

bool isOneOf(const std::string& key, std::initializer_list<std::string_view> keys) {
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

void checkAgainstModel(std::string_view bytes, const TunnelConfig& config) {
    const std::vector<ModelSection> sections = wgQuickReading(bytes);
    if (!sections.front().lines.empty()) violated();  // keys before any section
    if (sections.size() != config.peers.size() + 2) violated();
    for (std::size_t i = 1; i < sections.size(); ++i) {
        const bool interface = i == 1;
        if (sections[i].header != (interface ? "[interface]" : "[peer]")) violated();
        std::size_t namedKeys = 0;
        for (const ModelLine& line : sections[i].lines) {
            if (line.squeezedDiffers) violated();
            if (isOneOf(line.key, {"preup", "postup", "predown", "postdown"})) violated();
            const bool known =
                interface ? isOneOf(line.key, {"privatekey", "address", "dns", "mtu", "listenport"})
                          : isOneOf(line.key, {"publickey", "presharedkey", "allowedips",
                                               "endpoint", "persistentkeepalive"});
            if (!known) violated();
            // The keys themselves, as wg-quick hands them on.
            if (interface && line.key == "privatekey") {
                ++namedKeys;
                if (line.value != keyToBase64(config.interfaceSection.privateKey)) violated();
            }
            if (!interface && line.key == "publickey") {
                ++namedKeys;
                if (line.value != keyToBase64(config.peers[i - 2].publicKey)) violated();
            }
            if (!interface && line.key == "presharedkey") {
                const auto& psk = config.peers[i - 2].presharedKey;
                if (!psk || line.value != keyToBase64(*psk)) violated();
            }
        }
        if (namedKeys != 1) violated();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto result = parseTunnelConfig(bytes);
    const auto* config = std::get_if<TunnelConfig>(&result);
    if (!config) {
        if (std::get<ConfigError>(result).message.empty()) violated();
        return 0;
    }
    checkAgainstModel(bytes, *config);
    const std::string text = config->text();
    const auto again = parseTunnelConfig(text);
    const auto* reread = std::get_if<TunnelConfig>(&again);
    if (!reread || !(*reread == *config) || reread->text() != text) violated();
    checkAgainstModel(text, *reread);
    return 0;
}
