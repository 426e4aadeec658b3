#pragma once

// The Service Control Manager as the client needs it to reach norvane-service.exe: whether the
// service is installed, and starting it when it is stopped (the installer lets interactive users
// start it). Free of Qt; the Win32 side is service_control_win32.cpp.

#include <memory>

namespace norvane::win32 {

enum class ServiceAvailability {
    Missing,  // not installed
    Stopped,
    Starting,  // asked to start, not running yet
    Running,
};

class ServiceControl {
public:
    virtual ~ServiceControl() = default;
    // What the Service Control Manager says of the service now (any other pending state counts
    // as Starting). Throws SystemError when the system refuses to tell.
    virtual ServiceAvailability state() = 0;
    // Starts the service when it is installed and stopped, and answers Missing, Starting or
    // Running. Throws SystemError when the system refuses to tell or to start it.
    virtual ServiceAvailability startIfStopped() = 0;
};

// The service norvane-service.exe on this Windows system (Windows builds only).
std::unique_ptr<ServiceControl> makeSystemServiceControl();

}  // namespace norvane::win32
