#pragma once

// The Windows system as the service needs it to run WireGuard's tunnel service: the Service
// Control Manager, the programs' full paths and the protected tunnel folder. Free of Qt.

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace norvane::win32 {

// The state of a service in the Service Control Manager.
enum class ServiceState { Absent, Stopped, StartPending, Running, StopPending, Other };

// A failure of the system: the Win32 error code and a UTF-8 text with the system's message.
class SystemError : public std::runtime_error {
public:
    SystemError(unsigned long code, const std::string& text)
        : std::runtime_error(text), code_(code) {}
    unsigned long code() const { return code_; }
    bool accessDenied() const { return code_ == kAccessDenied; }

    static constexpr unsigned long kAccessDenied = 5;  // ERROR_ACCESS_DENIED

private:
    unsigned long code_;
};

// Every operation throws SystemError when the system refuses it.
class TunnelServiceHost {
public:
    virtual ~TunnelServiceHost() = default;
    // Whether this process runs with administrator rights (an elevated token).
    virtual bool elevated() = 0;
    // Absent only once the service is gone from the Service Control Manager: a deleted service
    // stays (and cannot be installed again) until it has stopped and its last handle is closed.
    virtual ServiceState serviceState(const std::wstring& serviceName) = 0;
    // The full path of wireguard.exe in the WireGuard installation; empty when not installed.
    virtual std::wstring wireguardProgram() = 0;
    // The Windows system directory (System32), without a trailing separator.
    virtual std::wstring systemDirectory() = 0;
    // Writes `bytes` as `fileName` into the client's protected directory, which only SYSTEM and
    // the Administrators group can read or change, and answers the file's full path. A file of
    // that name is replaced.
    virtual std::wstring writeProtectedFile(const std::wstring& fileName,
                                            const std::string& bytes) = 0;
    // The protected directory itself (made, or made protected, first).
    virtual std::wstring protectedDirectory() = 0;
    // The bytes of `fileName` in the protected directory (at most `mostBytes`; a larger file is
    // refused), or nothing when there is no such plain file.
    virtual std::optional<std::string> readProtectedFile(const std::wstring& fileName,
                                                         std::size_t mostBytes) = 0;
    // Removes a file written by writeProtectedFile; an absent file is no error.
    virtual void removeProtectedFile(const std::wstring& path) = 0;
};

// The host of this Windows system (tunnel_service_host_win32.cpp, Windows builds only).
std::unique_ptr<TunnelServiceHost> makeSystemTunnelServiceHost();

}  // namespace norvane::win32
