// Stand-ins for the programs norvane-service.exe runs, for the checks under Wine
// (service_checks.cpp). One program, whose part is chosen by the name it is copied under:
//
//   wireguard.exe  /installtunnelservice <file>  installs and starts the stand-in tunnel service
//                                                WireGuardTunnel$<file's stem> (itself, run as
//                                                "/tunnelservice <file>") and keeps a copy of the
//                                                file it was given as installed.conf
//                  /uninstalltunnelservice <name>  stops and removes that service
//                  /tunnelservice <file>          the tunnel service: running until stopped; it
//                                                "answers" (a handshake now) or stays silent
//                                                (no handshake) as mode.txt says
//   wg.exe         show <name> latest-handshakes  the handshake of the running stand-in service
//   cmd.exe        /c <netsh> advfirewall firewall add|delete rule name=<rule> ...
//                                                records the command line in cmd.log and keeps
//                                                the rules as files in rules\, answering like
//                                                netsh (exit 1 for a rule that is not there)
//
// Everything it keeps is in C:\norvane-test.
#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr wchar_t kTestDirectory[] = L"C:\\norvane-test";
// Written as the first tab-separated field of each handshake file, so wg.exe prints lines shaped
// "<key>\t<seconds>".
constexpr char kPeerKey[] = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";

std::wstring testFile(const std::wstring& name) {
    return std::wstring(kTestDirectory) + L"\\" + name;
}

std::wstring ownPath() {
    std::vector<wchar_t> buffer(32768);
    // GetModuleFileNameW answers the count of characters copied, without the terminator. The
    // 32768-character buffer covers the longest extended path, and a failure gives length 0 and so
    // an empty path.
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    return std::wstring(buffer.data(), length);
}

std::wstring ownName() {
    std::wstring path = ownPath();
    // Without a separator, find_last_of answers npos, and npos + 1 wraps to 0, so the whole name
    // is kept. Lowercasing makes "WG.EXE" pick the same role as "wg.exe".
    path = path.substr(path.find_last_of(L"\\/") + 1);
    for (wchar_t& c : path) c = static_cast<wchar_t>(towlower(c));
    return path;
}

// Reads at most 1 << 17 = 131072 bytes in one ReadFile, so longer files come back cut. A missing
// file and an empty file both give an empty string; only `found` tells them apart.
std::string readFile(const std::wstring& path, bool* found = nullptr) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (found) *found = file != INVALID_HANDLE_VALUE;
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string bytes(1 << 17, '\0');
    DWORD read = 0;
    ReadFile(file, bytes.data(), DWORD(bytes.size()), &read, nullptr);
    CloseHandle(file);
    bytes.resize(read);
    return bytes;
}

// In append mode, OPEN_ALWAYS with FILE_APPEND_DATA creates the log on first use and puts every
// write at its end. Otherwise CREATE_ALWAYS truncates. Open and write failures are silently
// ignored.
void writeFile(const std::wstring& path, const std::string& bytes, bool append = false) {
    const HANDLE file =
        CreateFileW(path.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ,
                    nullptr, append ? OPEN_ALWAYS : CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(file);
}

std::string narrow(const std::wstring& text) {
    std::string result;
    for (const wchar_t c : text) result += c < 128 ? char(c) : '?';
    return result;
}

// "C:\\t\\wg0.conf" gives "wg0". A name without a dot makes find_last_of answer npos, and
// substr(0, npos) keeps it whole. The directory is cut off first, so a dot in a folder name is
// never used.
std::wstring stem(const std::wstring& path) {
    std::wstring name = path.substr(path.find_last_of(L"\\/") + 1);
    return name.substr(0, name.find_last_of(L'.'));
}

// ---- wireguard.exe ------------------------------------------------------------------------

int installTunnelService(const std::wstring& file) {
    bool found = false;
    // An empty configuration file still installs; only a file that cannot be opened is refused.
    const std::string config = readFile(file, &found);
    if (!found) {
        std::fprintf(stderr, "cannot read the configuration\n");
        return 1;
    }
    writeFile(testFile(L"installed.conf"), config);
    writeFile(testFile(L"wireguard.log"), "install " + narrow(file) + "\n", true);
    // The name is built from the file's stem, e.g. "wg0.conf" gives "WireGuardTunnel$wg0".
    // uninstallTunnelService rebuilds the same name from "wg0".
    const std::wstring name = L"WireGuardTunnel$" + stem(file);
    // The program and the file are quoted so that spaces survive. The Service Control Manager
    // starts this same executable, still named wireguard.exe, so wmain routes it to
    // /tunnelservice.
    const std::wstring image = L"\"" + ownPath() + L"\" /tunnelservice \"" + file + L"\"";
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    const SC_HANDLE service =
        CreateServiceW(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                       image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (!service) {
        std::fprintf(stderr, "cannot create the service: %lu\n", GetLastError());
        CloseServiceHandle(manager);
        return 1;
    }
    // The exit code is 0 only when the start call succeeded, even though the service was already
    // created.
    const bool started = StartServiceW(service, 0, nullptr);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return started ? 0 : 1;
}

int uninstallTunnelService(const std::wstring& tunnel) {
    // Logged first, so an uninstall of a tunnel that does not exist is recorded too.
    writeFile(testFile(L"wireguard.log"), "uninstall " + narrow(tunnel) + "\n", true);
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    const SC_HANDLE service =
        OpenServiceW(manager, (L"WireGuardTunnel$" + tunnel).c_str(), SERVICE_ALL_ACCESS);
    if (!service) {
        CloseServiceHandle(manager);
        return 1;
    }
    SERVICE_STATUS status{};
    // The stop result is ignored; only the deletion decides the exit code.
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    const bool deleted = DeleteService(service);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return deleted ? 0 : 1;
}

// Shared between tunnelService, which sets tunnelName before starting the dispatcher, and
// tunnelMain and tunnelControl, which run on the service's threads.
SERVICE_STATUS_HANDLE tunnelStatusHandle = nullptr;
HANDLE tunnelStop = nullptr;
std::wstring tunnelName;

void reportTunnel(DWORD state) {
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    // Stop is accepted only while running, so no stop control arrives during start pending.
    status.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    SetServiceStatus(tunnelStatusHandle, &status);
}

DWORD WINAPI tunnelControl(DWORD code, DWORD, void*, void*) {
    // Stop pending is reported before the event is set, which releases tunnelMain's wait. Any
    // other control is ignored but still answered with NO_ERROR.
    if (code == SERVICE_CONTROL_STOP) {
        reportTunnel(SERVICE_STOP_PENDING);
        SetEvent(tunnelStop);
    }
    return NO_ERROR;
}

void WINAPI tunnelMain(DWORD, LPWSTR*) {
    // The empty name matches the entry in the dispatcher table built by tunnelService.
    tunnelStatusHandle = RegisterServiceCtrlHandlerExW(L"", tunnelControl, nullptr);
    // A manual-reset event, created before running is reported. Since stop is accepted only from
    // then on, tunnelControl never signals a null handle.
    tunnelStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    reportTunnel(SERVICE_START_PENDING);
    // Trailing line ends are stripped next, so "answer\r\n" still matches "answer".
    std::string mode = readFile(testFile(L"mode.txt"));
    while (!mode.empty() && (mode.back() == '\n' || mode.back() == '\r')) mode.pop_back();
    const std::wstring handshake = testFile(L"handshake-" + tunnelName + L".txt");
    // "answer" stores the current Unix time. Any other mode, or a missing mode.txt, stores 0,
    // which stands for no handshake.
    const long long seconds = mode == "answer" ? static_cast<long long>(std::time(nullptr)) : 0;
    // Written before running is reported, so a wg.exe query made once the start succeeds finds the
    // file.
    writeFile(handshake, std::string(kPeerKey) + "\t" + std::to_string(seconds) + "\n");
    reportTunnel(SERVICE_RUNNING);
    WaitForSingleObject(tunnelStop, INFINITE);
    // Removed on stop, so wg.exe afterwards answers as if the interface did not exist.
    DeleteFileW(handshake.c_str());
    reportTunnel(SERVICE_STOPPED);
}

int tunnelService(const std::wstring& file) {
    // StartServiceCtrlDispatcherW blocks until the service stops. It fails when the process was
    // not started by the Service Control Manager, giving exit 1.
    tunnelName = stem(file);
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(L""), tunnelMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table) ? 0 : 1;
}

int wireguard(const std::vector<std::wstring>& arguments) {
    if (arguments.size() == 2 && arguments[0] == L"/installtunnelservice")
        return installTunnelService(arguments[1]);
    if (arguments.size() == 2 && arguments[0] == L"/uninstalltunnelservice")
        return uninstallTunnelService(arguments[1]);
    if (arguments.size() == 2 && arguments[0] == L"/tunnelservice")
        return tunnelService(arguments[1]);
    std::fprintf(stderr, "wireguard stand-in: arguments not understood\n");
    return 2;
}

// ---- wg.exe -------------------------------------------------------------------------------

int wg(const std::vector<std::wstring>& arguments) {
    if (arguments.size() != 3 || arguments[0] != L"show" || arguments[2] != L"latest-handshakes") {
        std::fprintf(stderr, "wg stand-in: arguments not understood\n");
        return 2;
    }
    bool found = false;
    // The file name uses the same tunnel name that tunnelMain took from the configuration's stem.
    const std::string lines = readFile(testFile(L"handshake-" + arguments[1] + L".txt"), &found);
    if (!found) {
        std::fprintf(stderr, "Unable to access interface: No such file or directory\n");
        return 1;
    }
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    return 0;
}

// ---- cmd.exe ------------------------------------------------------------------------------

int commandShell(const std::vector<std::wstring>& arguments) {
    // The whole command line is logged before anything is checked, so refused calls are recorded
    // too.
    writeFile(testFile(L"cmd.log"), narrow(GetCommandLineW()) + "\n", true);
    // /c {netsh} advfirewall firewall add|delete rule name=<rule> ...
    if (arguments.size() < 7 || arguments[0] != L"/c" || arguments[2] != L"advfirewall" ||
        arguments[3] != L"firewall" || arguments[5] != L"rule" ||
        arguments[6].rfind(L"name=", 0) != 0) {
        // The netsh path in arguments[1] is never compared, so a full path and a bare name both
        // pass.
        std::fprintf(stderr, "cmd stand-in: not a rule change\n");
        return 2;
    }
    CreateDirectoryW(testFile(L"rules").c_str(), nullptr);
    // The text after "name=" becomes a file name, e.g. "name=NorvaneKillSwitch" gives
    // C:\norvane-test\rules\NorvaneKillSwitch. Adding the same name twice leaves a single file.
    const std::wstring rule = testFile(L"rules\\" + arguments[6].substr(5));
    if (arguments[4] == L"add") {
        writeFile(rule, "");
        std::printf("Ok.\n");
        return 0;
    }
    // DeleteFileW fails for a rule file that is not there. That case, and any verb other than add
    // or delete, ends with exit 1.
    if (arguments[4] == L"delete" && DeleteFileW(rule.c_str())) {
        std::printf("\nDeleted 1 rule(s).\nOk.\n");
        return 0;
    }
    std::printf("No rules match the specified criteria.\n");
    return 1;
}

}  // namespace

int wmain() {
    int count = 0;
    // The command line is split again here because wmain takes no parameters. Index 0, the program
    // itself, is skipped when copying.
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> arguments;
    for (int i = 1; i < count; ++i) arguments.emplace_back(list[i]);
    LocalFree(list);
    CreateDirectoryW(kTestDirectory, nullptr);
    const std::wstring name = ownName();
    // The role follows the lowercased name this copy was saved under.
    if (name == L"wireguard.exe") return wireguard(arguments);
    if (name == L"wg.exe") return wg(arguments);
    if (name == L"cmd.exe") return commandShell(arguments);
    std::fprintf(stderr, "stand-in: copy me as wireguard.exe, wg.exe or cmd.exe\n");
    return 2;
}
