#pragma once

// What the Win32 checks under Wine share: PASS/FAIL/SKIP lines on standard output, counted, and a
// few file and waiting helpers. A check that Wine cannot make says "skipped: <why>".

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>

namespace norvane::checks {

inline int passed = 0;
inline int failed = 0;
inline int skipped = 0;

inline void check(bool ok, const std::string& name, const std::string& detail = {}) {
    if (ok) {
        ++passed;
        std::printf("PASS   %s\n", name.c_str());
    } else {
        ++failed;
        std::printf("FAIL   %s%s%s\n", name.c_str(), detail.empty() ? "" : ": ", detail.c_str());
    }
    std::fflush(stdout);
}

inline void skip(const std::string& name, const std::string& reason) {
    ++skipped;
    std::printf("SKIP   %s: skipped: %s\n", name.c_str(), reason.c_str());
    std::fflush(stdout);
}

// Waits until `done` holds, looking every 50 ms, for at most `seconds`.
inline bool eventually(const std::function<bool()>& done, int seconds = 15) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

inline bool exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline bool writeFile(const std::wstring& path, const std::string& bytes) {
    const HANDLE file =
        CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size();
}

// The file's bytes (at most 128 KiB), or `missing` when it cannot be opened.
inline std::string readFile(const std::wstring& path, const std::string& missing = {}) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return missing;
    std::string bytes(1 << 17, '\0');
    DWORD read = 0;
    ReadFile(file, bytes.data(), DWORD(bytes.size()), &read, nullptr);
    CloseHandle(file);
    bytes.resize(read);
    return bytes;
}

}  // namespace norvane::checks
