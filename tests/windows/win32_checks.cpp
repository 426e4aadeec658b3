// The Qt-free Win32 layer against the real system calls: data protection, the Service Control
// Manager, the protected tunnel folder, the system directory and the elevation check. Built with
// MinGW-w64 and run under Wine by scripts/test-windows; needs administrator rights (Wine's
// default user has them) and a prefix of its own, since it creates a service and writes to
// C:\ProgramData\Norvane.
//
// The same program plays two more roles: started by the Service Control Manager with "--service"
// it is the test service, and copied under the name netsh.exe it is the planted program that
// must never run.
#include "check_harness.h"
#include "helper/windows/tunnel_service_host.h"
#include "platform/windows/dpapi_win32.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace norvane::win32;
using namespace norvane::checks;

namespace {

constexpr wchar_t kServiceName[] = L"NorvaneWin32Check";
constexpr wchar_t kReleaseEvent[] = L"NorvaneWin32CheckRelease";
constexpr wchar_t kPlantedMarker[] = L"planted-program-ran.txt";

std::string narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Runs `body`; a SystemError fails the check named `name` instead of ending the program.
void guarded(const std::string& name, const std::function<void()>& body) {
    try {
        body();
    } catch (const SystemError& error) {
        check(false, name, std::string("system error: ") + error.what());
    }
}

std::wstring ownPath() {
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    return std::wstring(buffer.data(), length);
}

// Removes a directory tree of plain files and directories (links are removed, not followed).
void removeTree(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        WIN32_FIND_DATAW entry;
        const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &entry);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                if (name != L"." && name != L"..") removeTree(path + L"\\" + name);
            } while (FindNextFileW(search, &entry));
            FindClose(search);
        }
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveDirectoryW(path.c_str());
    } else {
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
    }
}

std::wstring programData() {
    wchar_t buffer[MAX_PATH];
    const DWORD length = GetEnvironmentVariableW(L"ProgramData", buffer, MAX_PATH);
    return length ? std::wstring(buffer, length) : L"C:\\ProgramData";
}

// The directory's security descriptor in SDDL form (owner and DACL).
std::wstring securityOf(const std::wstring& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return L"<unreadable>";
    }
    LPWSTR text = nullptr;
    ConvertSecurityDescriptorToStringSecurityDescriptorW(
        descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
        nullptr);
    std::wstring result = text ? text : L"<unconvertible>";
    LocalFree(text);
    LocalFree(descriptor);
    return result;
}

// Runs `commandLine` in `directory` and answers its exit code (-1 when it could not start).
long runIn(const std::wstring& directory, std::wstring commandLine) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                        nullptr, directory.c_str(), &startup, &process)) {
        return -1;
    }
    WaitForSingleObject(process.hProcess, 30'000);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return long(code);
}

// ---- the checks -------------------------------------------------------------------------

void dataProtectionRoundTrips() {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"empty", ""},
        {"text", "someone@example.com"},
        {"binary with zero bytes", std::string("\0\x01\xff\0k", 5)},
        {"64 KiB", std::string(65536, 'x')},
    };
    for (const auto& [name, plain] : cases) {
        std::string sealed, opened, error;
        const bool ok =
            protectForUser(plain, sealed, error) && unprotectForUser(sealed, opened, error);
        check(
            ok && opened == plain && sealed != plain && sealed.find("someone") == std::string::npos,
            "data protection round trip: " + name, error);
    }
}

void dataProtectionRefusesOtherBytes() {
    std::string sealed, opened, error;
    protectForUser("stored password", sealed, error);
    // The sealed bytes end in the encrypted text and the signature over it: a change to any of
    // them must be caught. (The header before them names the algorithms and the master key.)
    std::string unnoticed;
    for (size_t position = sealed.size() - 40; position < sealed.size(); ++position) {
        std::string tampered = sealed;
        tampered[position] = char(tampered[position] ^ 0x20);
        error.clear();
        if (unprotectForUser(tampered, opened, error) || error.empty()) {
            unnoticed += std::to_string(position) + " ";
        }
    }
    check(unnoticed.empty(), "data protection refuses a change to the encrypted text or signature",
          "unnoticed at " + unnoticed);
    std::string truncated = sealed.substr(0, sealed.size() - 8);
    check(!unprotectForUser(truncated, opened, error), "data protection refuses cut bytes");
    const std::vector<std::pair<std::string, std::string>> foreign{
        {"plain text", "someone@example.com"},
        {"empty", ""},
        {"blob header only", sealed.substr(0, 20)},
    };
    for (const auto& [name, bytes] : foreign) {
        error.clear();
        check(!unprotectForUser(bytes, opened, error) && !error.empty(),
              "data protection refuses foreign bytes: " + name);
    }
}

void systemDirectoryAndPrograms(TunnelServiceHost& host) {
    guarded("system directory", [&] {
        const std::wstring directory = host.systemDirectory();
        const bool ok = !directory.empty() && directory.back() != L'\\' &&
                        exists(directory + L"\\cmd.exe") && exists(directory + L"\\netsh.exe");
        check(ok, "system directory holds cmd.exe and netsh.exe, no trailing separator",
              narrow(directory));
    });
    guarded("wireguard program", [&] {
        // No WireGuard in the test prefix: the host must say so with an empty path.
        check(host.wireguardProgram().empty(), "a missing WireGuard installation reads as empty");
    });
}

void elevationCheck(TunnelServiceHost& host) {
    guarded("elevation", [&] {
        // An elevated token has the Administrators group enabled; a filtered one holds it only
        // for denial. Both ways of asking must agree.
        SID_IDENTIFIER_AUTHORITY authority = SECURITY_NT_AUTHORITY;
        PSID administrators = nullptr;
        AllocateAndInitializeSid(&authority, 2, SECURITY_BUILTIN_DOMAIN_RID,
                                 DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0, &administrators);
        BOOL member = FALSE;
        CheckTokenMembership(nullptr, administrators, &member);
        FreeSid(administrators);
        const bool elevated = host.elevated();
        check(elevated == bool(member), "elevation check agrees with the Administrators group",
              elevated ? "elevated" : "not elevated");
    });
}

void serviceStates(TunnelServiceHost& host) {
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!manager) {
        check(false, "service manager", "cannot open it with full access");
        return;
    }
    // A service left by an interrupted run goes first.
    if (SC_HANDLE old = OpenServiceW(manager, kServiceName, SERVICE_ALL_ACCESS)) {
        SERVICE_STATUS status;
        ControlService(old, SERVICE_CONTROL_STOP, &status);
        DeleteService(old);
        CloseServiceHandle(old);
    }
    guarded("service states", [&] {
        check(eventually([&] { return host.serviceState(kServiceName) == ServiceState::Absent; }),
              "a missing service reads as absent");

        const HANDLE release = CreateEventW(nullptr, TRUE, FALSE, kReleaseEvent);
        const std::wstring command = L"\"" + ownPath() + L"\" --service";
        const SC_HANDLE service =
            CreateServiceW(manager, kServiceName, kServiceName, SERVICE_ALL_ACCESS,
                           SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                           command.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        if (!service) {
            check(false, "creating the test service", std::to_string(GetLastError()));
            CloseHandle(release);
            return;
        }
        check(host.serviceState(kServiceName) == ServiceState::Stopped,
              "an installed service that does not run reads as stopped");

        StartServiceW(service, 0, nullptr);
        check(eventually([&] { return host.serviceState(kServiceName) == ServiceState::Running; }),
              "a started service reads as running");

        // The service holds in stop pending until released, like a tunnel taking itself down.
        SERVICE_STATUS status;
        ControlService(service, SERVICE_CONTROL_STOP, &status);
        check(eventually(
                  [&] { return host.serviceState(kServiceName) == ServiceState::StopPending; }),
              "a stopping service reads as stop pending");
        DeleteService(service);
        check(host.serviceState(kServiceName) != ServiceState::Absent,
              "a deleted service that is still stopping is not absent yet");
        SetEvent(release);
        check(eventually([&] {
                  return host.serviceState(kServiceName) != ServiceState::StopPending &&
                         host.serviceState(kServiceName) != ServiceState::Running;
              }),
              "a released service stops");
        CloseServiceHandle(service);
        check(eventually([&] { return host.serviceState(kServiceName) == ServiceState::Absent; }),
              "a deleted service is absent once stopped and closed");
        CloseHandle(release);
    });
    CloseServiceHandle(manager);
}

void protectedFolder(TunnelServiceHost& host) {
    const std::wstring client = programData() + L"\\Norvane";
    const std::wstring tunnel = client + L"\\Tunnel";
    removeTree(client);

    guarded("protected folder: write", [&] {
        // Somebody made the folders first, with default (inherited) security.
        CreateDirectoryW(client.c_str(), nullptr);
        CreateDirectoryW(tunnel.c_str(), nullptr);
        const std::wstring path = host.writeProtectedFile(L"norvane.conf", "[Interface]\n");
        check(
            path == tunnel + L"\\norvane.conf" && readFile(path, "<unreadable>") == "[Interface]\n",
            "the configuration is written into the tunnel folder", narrow(path));
        // Wine maps a folder's security to Unix file modes and keeps no more: find out first
        // whether this system keeps what is set.
        const std::wstring probe = programData() + L"\\NorvaneSecurityProbe";
        removeTree(probe);
        PSECURITY_DESCRIPTOR wanted = nullptr;
        ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BAD:P(A;;FA;;;SY)",
                                                             SDDL_REVISION_1, &wanted, nullptr);
        SECURITY_ATTRIBUTES attributes{sizeof(attributes), wanted, FALSE};
        CreateDirectoryW(probe.c_str(), &attributes);
        LocalFree(wanted);
        const bool keepsSecurity = securityOf(probe) == L"O:BAD:P(A;;FA;;;SY)";
        removeTree(probe);
        const std::wstring security = securityOf(tunnel);
        // Owned by Administrators, inheritance cut, full access for SYSTEM and Administrators
        // and for nobody else.
        const bool onlyPrivileged = security.find(L"O:BA") == 0 &&
                                    security.find(L"D:P") != std::wstring::npos &&
                                    security.find(L";;;SY)") != std::wstring::npos &&
                                    security.find(L";;;BA)") != std::wstring::npos &&
                                    security.find(L";;;BU)") == std::wstring::npos &&
                                    security.find(L";;;WD)") == std::wstring::npos &&
                                    security.find(L";;;AU)") == std::wstring::npos;
        if (keepsSecurity) {
            check(onlyPrivileged, "an existing tunnel folder is made private", narrow(security));
        } else {
            skip("an existing tunnel folder is made private",
                 "this system does not keep a folder's security as set");
        }
        host.writeProtectedFile(L"norvane.conf", "second");
        check(readFile(path, "<unreadable>") == "second", "writing again replaces the file");
        host.removeProtectedFile(path);
        host.removeProtectedFile(path);
        check(!exists(path), "the file is removed, and removing it again is no error");
    });

    const auto refused = [&](const std::string& name) {
        try {
            host.writeProtectedFile(L"norvane.conf", "secret");
            check(false, name, "it was written");
        } catch (const SystemError&) {
            check(true, name);
        }
    };

    removeTree(tunnel);
    writeFile(tunnel, "not a folder");
    refused("a file in the place of the tunnel folder is refused");
    removeTree(tunnel);

    // A link in the place of the folder would send the configuration somewhere else.
    const std::wstring elsewhere = programData() + L"\\NorvaneElsewhere";
    removeTree(elsewhere);
    CreateDirectoryW(elsewhere.c_str(), nullptr);
    // Wine answers success without making the link: look at what is there.
    CreateSymbolicLinkW(tunnel.c_str(), elsewhere.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY);
    const DWORD link = GetFileAttributesW(tunnel.c_str());
    if (link != INVALID_FILE_ATTRIBUTES && (link & FILE_ATTRIBUTE_REPARSE_POINT)) {
        refused("a link in the place of the tunnel folder is refused");
        check(!exists(elsewhere + L"\\norvane.conf"), "nothing is written through the link");
    } else {
        skip("a link in the place of the tunnel folder is refused",
             "this system cannot make directory links");
    }
    removeTree(tunnel);
    removeTree(elsewhere);
    removeTree(client);
}

// The rule tool runs "{system}\cmd.exe /c {system}\netsh.exe ...": a netsh planted in the
// working directory must not run. The bare name shows that the plant would be found.
void netshFromTheSystemDirectory(TunnelServiceHost& host) {
    guarded("netsh", [&] {
        wchar_t temporary[MAX_PATH];
        GetTempPathW(MAX_PATH, temporary);
        const std::wstring planted = std::wstring(temporary) + L"norvane-planted";
        removeTree(planted);
        CreateDirectoryW(planted.c_str(), nullptr);
        CopyFileW(ownPath().c_str(), (planted + L"\\netsh.exe").c_str(), FALSE);
        writeFile(planted + L"\\netsh.bat", "@echo planted> " + narrow(kPlantedMarker) + "\r\n");
        const std::wstring marker = planted + L"\\" + kPlantedMarker;
        const std::wstring system = host.systemDirectory();
        const std::wstring arguments = L" advfirewall firewall delete rule name=NorvaneKillSwitch";

        runIn(planted, L"\"" + system + L"\\cmd.exe\" /c " + system + L"\\netsh.exe" + arguments);
        check(!exists(marker), "netsh by full path skips one planted in the working directory");

        runIn(planted, L"\"" + system + L"\\cmd.exe\" /c netsh" + arguments);
        check(exists(marker), "a bare netsh would have run the planted one (the fixture works)");
        removeTree(planted);
    });
}

void applicationResources() {
    // This program carries the client's resources (dist/windows/norvane.rc.in).
    const HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    std::string manifest;
    if (found) {
        const char* data = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
        manifest.assign(data, SizeofResource(nullptr, found));
    }
    check(manifest.find("level=\"asInvoker\"") != std::string::npos &&
              manifest.find("requireAdministrator") == std::string::npos &&
              manifest.find(">PerMonitorV2<") != std::string::npos,
          "the manifest runs the client unelevated, with per-monitor DPI awareness");
    check(LoadIconW(GetModuleHandleW(nullptr), L"IDI_APPLICATION_ICON") != nullptr,
          "the application icon is a resource");
}

// ---- the other roles ------------------------------------------------------------------

SERVICE_STATUS_HANDLE serviceStatus = nullptr;
HANDLE stopRequested = nullptr;

void report(DWORD state) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    status.dwWaitHint = state == SERVICE_STOP_PENDING ? 30'000 : 0;
    SetServiceStatus(serviceStatus, &status);
}

DWORD WINAPI control(DWORD code, DWORD, void*, void*) {
    if (code == SERVICE_CONTROL_STOP) {
        report(SERVICE_STOP_PENDING);
        SetEvent(stopRequested);
    }
    return NO_ERROR;
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
    stopRequested = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    serviceStatus = RegisterServiceCtrlHandlerExW(kServiceName, control, nullptr);
    report(SERVICE_RUNNING);
    WaitForSingleObject(stopRequested, INFINITE);
    const HANDLE release = OpenEventW(SYNCHRONIZE, FALSE, kReleaseEvent);
    if (release) WaitForSingleObject(release, 30'000);
    report(SERVICE_STOPPED);
}

bool endsWith(const std::wstring& text, const std::wstring& tail) {
    return text.size() >= tail.size() &&
           CompareStringOrdinal(text.c_str() + text.size() - tail.size(), int(tail.size()),
                                tail.c_str(), int(tail.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (endsWith(ownPath(), L"\\netsh.exe")) {
        writeFile(kPlantedMarker, "planted\n");
        return 0;
    }
    if (argc > 1 && std::wstring(argv[1]) == L"--service") {
        SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(kServiceName), serviceMain},
                                        {nullptr, nullptr}};
        return StartServiceCtrlDispatcherW(table) ? 0 : 1;
    }

    const auto host = makeSystemTunnelServiceHost();
    dataProtectionRoundTrips();
    dataProtectionRefusesOtherBytes();
    systemDirectoryAndPrograms(*host);
    elevationCheck(*host);
    serviceStates(*host);
    protectedFolder(*host);
    netshFromTheSystemDirectory(*host);
    applicationResources();
    std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
    return failed == 0 ? 0 : 1;
}
