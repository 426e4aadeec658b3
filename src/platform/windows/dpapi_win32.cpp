/*
 * Seals and unseals byte strings for the current Windows user through the system's data protection
 * calls. Each answers true with the result, or false with a readable message in `error`. Both
 * directions share the size check, the input blob and the copy-out that wipes and frees the buffer
 * the system allocated.
 */
#include "platform/windows/dpapi_win32.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// wincrypt.h (through windows.h) declares the protection functions and DATA_BLOB.
#include <dpapi.h>

namespace norvane::win32 {
namespace {

std::string systemMessage(DWORD code) {
    char* buffer = nullptr;
    const DWORD length = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    // When the system has no text for the code, the number is used instead; system messages end in
    // CR, LF and spaces, and the loop trims them.
    std::string text =
        length > 0 ? std::string(buffer, length) : "system error " + std::to_string(code);
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
        text.pop_back();
    }
    return text;
}

// The API takes a non-const pointer but does not write through its input.
DATA_BLOB blobOf(const std::string& bytes) {
    // An empty string still gets a valid pointer, with cbData 0.
    static char empty = 0;
    DATA_BLOB blob;
    blob.cbData = static_cast<DWORD>(bytes.size());
    blob.pbData = reinterpret_cast<BYTE*>(bytes.empty() ? &empty : const_cast<char*>(bytes.data()));
    return blob;
}

// Copies the system-allocated output and frees it, wiping it first since it may be plain text.
void take(DATA_BLOB& output, std::string& into) {
    into.assign(reinterpret_cast<const char*>(output.pbData), output.cbData);
    SecureZeroMemory(output.pbData, output.cbData);
    LocalFree(output.pbData);
}

bool tooLarge(const std::string& bytes, std::string& error) {
    // DATA_BLOB's size is a DWORD, so anything larger would be cut short by the cast in blobOf.
    if (bytes.size() <= MAXDWORD) return false;
    error = "data too large to protect";
    return true;
}

}  // namespace

bool protectForUser(const std::string& plain, std::string& sealed, std::string& error) {
    if (tooLarge(plain, error)) return false;
    DATA_BLOB input = blobOf(plain);
    DATA_BLOB output{};
    // With CRYPTPROTECT_UI_FORBIDDEN the call fails rather than showing a prompt; no extra entropy
    // or description is passed, so unsealing needs none either.
    if (!CryptProtectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &output)) {
        error = systemMessage(GetLastError());
        return false;
    }
    take(output, sealed);
    return true;
}

bool unprotectForUser(const std::string& sealed, std::string& plain, std::string& error) {
    if (tooLarge(sealed, error)) return false;
    DATA_BLOB input = blobOf(sealed);
    DATA_BLOB output{};
    if (!CryptUnprotectData(&input, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &output)) {
        error = systemMessage(GetLastError());
        return false;
    }
    take(output, plain);
    return true;
}

}  // namespace norvane::win32
