// norvane-service.exe: the privileged half of the Windows client. Run by the Service Control
// Manager (LocalSystem, started on demand) it owns the tunnel and the kill switch and serves the
// client over its named pipe. Run by the installer:
//   norvane-service.exe install [--answer-wait-seconds N]
//       registers the service (start on demand, restarted after a failure, startable and
//       queryable by interactive users) and starts nothing;
//   norvane-service.exe uninstall
//       stops and removes the service, then what it set up: the tunnel service, the kill
//       switch's four firewall rules and the protected folder's files.
#include "build_settings.h"
#include "helper/windows/pipe_server.h"
#include "helper/windows/program_runner.h"
#include "helper/windows/service_log.h"
#include "helper/windows/service_protocol.h"
#include "helper/windows/tunnel_keeper.h"
#include "helper/windows/tunnel_service_host.h"

// windows.h comes before every other Win32 header.
#include <windows.h>

#include "helper/windows/win32_handles.h"

#include <sddl.h>
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

using namespace norvane;
using namespace norvane::win32;

namespace {

// SYSTEM and Administrators control the service; interactive users may start it and read its
// state (the client starts a stopped service on demand), nothing else.
constexpr wchar_t kServiceSddl[] =
    L"D:(A;;CCLCSWRPWPDTLOCRRC;;;SY)(A;;CCDCLCSWRPWPDTLOCRSDRCWDWO;;;BA)(A;;CCLCSWRPLOCRRC;;;IU)";
constexpr wchar_t kDisplayName[] = L"Norvane VPN Service";
constexpr wchar_t kDescription[] =
    L"Brings the Norvane VPN tunnel up and down and keeps its kill switch for the signed-in user.";
constexpr wchar_t kLogFile[] = L"\\norvane-service.log";
constexpr int kMostAnswerWaitSeconds = 120;

SERVICE_STATUS_HANDLE statusHandle = nullptr;
SERVICE_STATUS serviceStatus{};
PipeServer* runningServer = nullptr;

std::wstring ownPath() {
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), DWORD(buffer.size()));
    return std::wstring(buffer.data(), length);
}

std::vector<std::wstring> arguments() {
    int count = 0;
    wchar_t** list = CommandLineToArgvW(GetCommandLineW(), &count);
    std::vector<std::wstring> result;
    for (int i = 1; i < count; ++i) result.emplace_back(list[i]);
    LocalFree(list);
    return result;
}

// "--answer-wait-seconds N" (1 to kMostAnswerWaitSeconds); 0 when absent, -1 when malformed.
int answerWaitSeconds(const std::vector<std::wstring>& options) {
    if (options.empty()) return 0;
    if (options.size() != 2 || options[0] != L"--answer-wait-seconds") return -1;
    const std::wstring& value = options[1];
    if (value.empty() || value.size() > 3) return -1;
    int seconds = 0;
    for (const wchar_t c : value) {
        if (c < L'0' || c > L'9') return -1;
        seconds = seconds * 10 + (c - L'0');
    }
    return seconds >= 1 && seconds <= kMostAnswerWaitSeconds ? seconds : -1;
}

TunnelKeeper::Settings keeperSettings(int answerWait) {
    TunnelKeeper::Settings settings;
    settings.tunnelName = std::wstring(settings::kTunnelName,
                                       settings::kTunnelName + std::strlen(settings::kTunnelName));
    for (std::size_t i = 0; i < settings.allowList.size(); ++i) {
        settings.allowList[i] = settings::kKillSwitchAllow[i];
    }
    if (answerWait > 0) settings.answerWait = std::chrono::seconds(answerWait);
    return settings;
}

void report(DWORD state, DWORD exitCode = NO_ERROR) {
    serviceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    serviceStatus.dwCurrentState = state;
    serviceStatus.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    serviceStatus.dwWin32ExitCode = exitCode;
    serviceStatus.dwWaitHint = state == SERVICE_RUNNING ? 0 : 10000;
    SetServiceStatus(statusHandle, &serviceStatus);
}

DWORD WINAPI control(DWORD code, DWORD, void*, void*) {
    if (code == SERVICE_CONTROL_STOP || code == SERVICE_CONTROL_SHUTDOWN) {
        report(SERVICE_STOP_PENDING);
        if (runningServer) runningServer->stop();
        return NO_ERROR;
    }
    return code == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
    statusHandle = RegisterServiceCtrlHandlerExW(service::kServiceName, control, nullptr);
    if (!statusHandle) return;
    report(SERVICE_START_PENDING);
    int answerWait = answerWaitSeconds(arguments());
    auto host = makeSystemTunnelServiceHost();
    try {
        openServiceLog(host->protectedDirectory() + kLogFile);
    } catch (const SystemError&) {
        // The service runs without its log file.
    }
    if (answerWait < 0) {
        logLine("Options on the command line not understood; the defaults apply");
        answerWait = 0;
    }
    TunnelKeeper keeper(std::move(host), keeperSettings(answerWait));
    PipeServer server(keeper);
    keeper.setStatusListener(
        [&server](const service::Status& status) { server.broadcast(status); });
    runningServer = &server;
    logLine("Service started");
    keeper.adopt();
    report(SERVICE_RUNNING);
    DWORD exitCode = NO_ERROR;
    try {
        server.run();
    } catch (const SystemError& error) {
        logLine(std::string("The pipe cannot be served: ") + error.what());
        exitCode = error.code();
    }
    runningServer = nullptr;
    keeper.shutdown();
    logLine("Service stopped");
    report(SERVICE_STOPPED, exitCode);
    // Connections still being served hold the keeper: end the process before it goes.
    ExitProcess(exitCode);
}

int failed(const char* what) {
    std::fprintf(stderr, "%s: error %lu\n", what, GetLastError());
    return 1;
}

int install(const std::vector<std::wstring>& options) {
    if (answerWaitSeconds(options) < 0) {
        std::fprintf(stderr, "usage: norvane-service.exe install [--answer-wait-seconds N]\n");
        return 2;
    }
    std::wstring image = L"\"" + ownPath() + L"\"";
    for (const std::wstring& option : options) image += L" " + option;
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager.get()) return failed("Opening the Service Control Manager");
    SC_HANDLE handle =
        CreateServiceW(manager.get(), service::kServiceName, kDisplayName, SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                       image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    // An installation over an earlier one takes the service over with this program's settings.
    if (!handle && GetLastError() == ERROR_SERVICE_EXISTS) {
        handle = OpenServiceW(manager.get(), service::kServiceName, SERVICE_ALL_ACCESS);
        if (handle && !ChangeServiceConfigW(handle, SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START,
                                            SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr,
                                            nullptr, L"LocalSystem", nullptr, kDisplayName)) {
            CloseServiceHandle(handle);
            return failed("Updating the service");
        }
    }
    const ServiceHandle created(handle);
    if (!created.get()) return failed("Creating the service");
    SERVICE_DESCRIPTIONW description{const_cast<wchar_t*>(kDescription)};
    ChangeServiceConfig2W(created.get(), SERVICE_CONFIG_DESCRIPTION, &description);
    // Restarted after a failure: twice after 5 seconds, then after a minute; counted per day.
    SC_ACTION actions[] = {
        {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 5000}, {SC_ACTION_RESTART, 60000}};
    SERVICE_FAILURE_ACTIONSW failure{};
    failure.dwResetPeriod = 24 * 60 * 60;
    failure.cActions = 3;
    failure.lpsaActions = actions;
    if (!ChangeServiceConfig2W(created.get(), SERVICE_CONFIG_FAILURE_ACTIONS, &failure)) {
        return failed("Setting the service's recovery");
    }
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kServiceSddl, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        return failed("Building the service's security descriptor");
    }
    const BOOL secured =
        SetServiceObjectSecurity(created.get(), DACL_SECURITY_INFORMATION, descriptor);
    LocalFree(descriptor);
    if (!secured) return failed("Setting the service's security");
    return 0;
}

// Stops the service and waits (at most 30 seconds) until it has stopped.
void stopService(SC_HANDLE service) {
    SERVICE_STATUS status{};
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    for (int i = 0; i < 300; ++i) {
        if (!QueryServiceStatus(service, &status) || status.dwCurrentState == SERVICE_STOPPED) {
            return;
        }
        Sleep(100);
    }
}

int uninstall() {
    int result = 0;
    {
        const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (!manager.get()) return failed("Opening the Service Control Manager");
        const ServiceHandle service(OpenServiceW(manager.get(), service::kServiceName,
                                                 SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
        if (service.get()) {
            stopService(service.get());
            if (!DeleteService(service.get())) result = failed("Removing the service");
        } else if (GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST) {
            result = failed("Opening the service");
        }
    }
    // What the service set up goes with it. The caller is an administrator, as the service is.
    TunnelKeeper keeper(makeSystemTunnelServiceHost(), keeperSettings(0));
    const Caller installer{L"S-1-5-18", true};
    try {
        keeper.disconnect(installer);
    } catch (const ServiceFailure& failure) {
        std::fprintf(stderr, "Removing the tunnel and the rules: %s\n", failure.message.c_str());
        result = 1;
    }
    try {
        auto host = makeSystemTunnelServiceHost();
        const std::wstring directory = host->protectedDirectory();
        host->removeProtectedFile(directory + L"\\" + keeperSettings(0).tunnelName + L".conf");
        host->removeProtectedFile(directory + kLogFile);
        host->removeProtectedFile(directory + L"\\service.state");
        // Only when empty, and never recursively: a link put there cannot lead this elsewhere.
        RemoveDirectoryW(directory.c_str());
        RemoveDirectoryW(directory.substr(0, directory.find_last_of(L'\\')).c_str());
    } catch (const SystemError& error) {
        std::fprintf(stderr, "Removing the protected folder: %s\n", error.what());
        result = 1;
    }
    return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> options(argv + std::min(argc, 2), argv + argc);
    if (argc >= 2 && std::wcscmp(argv[1], L"install") == 0) return install(options);
    if (argc == 2 && std::wcscmp(argv[1], L"uninstall") == 0) return uninstall();
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<wchar_t*>(service::kServiceName), serviceMain},
                                    {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        std::fprintf(stderr,
                     "norvane-service.exe runs as a Windows service; usage: norvane-service.exe "
                     "install [--answer-wait-seconds N] | uninstall\n");
        return 2;
    }
    return 0;
}
