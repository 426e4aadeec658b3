// The Win32 side of reaching the service. No Qt here.
#include "platform/windows/service_control.h"

#include "helper/windows/service_protocol.h"
#include "helper/windows/tunnel_service_host.h"

// windows.h comes before every other Win32 header.
#include <windows.h>

#include "helper/windows/win32_handles.h"

#include <string>

namespace norvane::win32 {
namespace {

// Example: code 5 while opening the manager gives "Opening the Service Control Manager: error 5",
// and the code also travels inside the SystemError.
SystemError failure(DWORD code, const char* what) {
    return SystemError(code, std::string(what) + ": error " + std::to_string(code));
}

class SystemServiceControl : public ServiceControl {
public:
    ServiceAvailability state() override { return inspect(false); }
    ServiceAvailability startIfStopped() override { return inspect(true); }

private:
    // state() and startIfStopped() share this one path. Passing true only adds the SERVICE_START
    // right and the start attempt at the end.
    static ServiceAvailability inspect(bool start) {
        const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (!manager.get()) throw failure(GetLastError(), "Opening the Service Control Manager");
        const ServiceHandle service(
            OpenServiceW(manager.get(), service::kServiceName,
                         SERVICE_QUERY_STATUS | (start ? SERVICE_START : 0)));
        if (!service.get()) {
            const DWORD code = GetLastError();
            // A service that does not exist is an answer, not an error. Every other failure to
            // open it throws.
            if (code == ERROR_SERVICE_DOES_NOT_EXIST) return ServiceAvailability::Missing;
            throw failure(code, "Opening the Norvane service");
        }
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(service.get(), &status)) {
            throw failure(GetLastError(), "Querying the Norvane service");
        }
        if (status.dwCurrentState == SERVICE_RUNNING) return ServiceAvailability::Running;
        if (status.dwCurrentState != SERVICE_STOPPED) return ServiceAvailability::Starting;
        if (!start) return ServiceAvailability::Stopped;
        // A service that started between the query and this call is not treated as an error.
        // Starting is answered in either case.
        if (!StartServiceW(service.get(), 0, nullptr) &&
            GetLastError() != ERROR_SERVICE_ALREADY_RUNNING) {
            throw failure(GetLastError(), "Starting the Norvane service");
        }
        return ServiceAvailability::Starting;
    }
};

}  // namespace

std::unique_ptr<ServiceControl> makeSystemServiceControl() {
    return std::make_unique<SystemServiceControl>();
}

}  // namespace norvane::win32
