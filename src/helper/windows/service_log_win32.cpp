/*
 * Keeps one process-wide log handle behind a mutex: openServiceLog() opens or replaces it for
 * appending, and logLine() stamps each line with UTC time, sends it to the debugger and appends it
 * to the file when one is open.
 */
#include "helper/windows/service_log.h"

// windows.h comes before every other Win32 header.
#include <windows.h>

#include <cstdio>
#include <mutex>

namespace norvane::win32 {
namespace {

std::mutex logMutex;
HANDLE logFile = INVALID_HANDLE_VALUE;

}  // namespace

void openServiceLog(const std::wstring& path) {
    const std::lock_guard lock(logMutex);
    if (logFile != INVALID_HANDLE_VALUE) CloseHandle(logFile);
    logFile = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
}

void logLine(std::string_view line) {
    SYSTEMTIME now{};
    GetSystemTime(&now);
    char stamp[32];
    std::snprintf(stamp, sizeof(stamp), "%04u-%02u-%02uT%02u:%02u:%02u.%03uZ ", now.wYear,
                  now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    std::string text = stamp;
    text.append(line);
    text += "\r\n";
    const std::lock_guard lock(logMutex);
    OutputDebugStringA(text.c_str());
    // Before openServiceLog has succeeded, or after it failed, lines reach only the debugger.
    if (logFile == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(logFile, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace norvane::win32
