// Reading a protected file: unprotecting (the marker, nonce and tag checks of the per-user
// protection), then strict UTF-8, with the plain-text fallback. Input: a mode byte, then the
// file's bytes (mode odd: the bytes are protected first, so the sealed path is reached too).
#include "core/errors.h"
#include "core/http_client.h"
#include "fuzz_support.h"
#include "platform/linux/sodium_data_protection.h"
#include "services/protected_file.h"
#include "support/fakes/memory_secure_store.h"

using namespace norvane;

namespace {
SodiumDataProtection* protection = nullptr;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    static MemorySecureStore store;
    static SodiumDataProtection sodium(store);
    protection = &sodium;
    // The key is made now, as on the first save.
    fuzz::runNow(protection->protect(QByteArray("seed")));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool sealFirst = data[0] & 1;
    const QByteArray content = fuzz::bytesOf(data + 1, size - 1);
    const QByteArray stored = sealFirst ? fuzz::runNow(protection->protect(content)) : content;

    std::optional<QString> expected;
    try {
        expected = http::decodeUtf8(content);
    } catch (const FormatError&) {
    }
    std::optional<QString> read;
    try {
        read = fuzz::runNow(protected_file::textOf(*protection, stored));
    } catch (const FormatError&) {
    }
    // Sealed bytes come back as they were sealed; plain bytes that are not a sealed form are
    // read as they stand.
    if (sealFirst || !stored.startsWith(SodiumDataProtection::kMarker)) {
        if (read != expected) fuzz::violated();
    }
    return 0;
}
