#pragma once

// The service's named pipe (\\.\pipe\norvane-service): admits SYSTEM, Administrators and
// interactive users, local callers only; every caller is known by the user SID of its token
// (impersonation of the pipe client), read before its first request is served. Each connection
// is served on a thread of its own, one request after another, in the format of
// service_protocol.h; a frame out of bounds or a body that is not exactly one request ends the
// connection after an error reply. Status changes are pushed to every connection. Free of Qt.

#include "helper/windows/service_protocol.h"
#include "helper/windows/tunnel_keeper.h"

#include <memory>
#include <mutex>
#include <vector>

namespace norvane::win32 {

class PipeServer {
public:
    explicit PipeServer(TunnelKeeper& keeper);
    ~PipeServer();
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;

    // Serves until stop(); throws SystemError when the pipe cannot be made (another process
    // holds the name).
    void run();
    void stop();
    // Pushes a status change to every connection.
    void broadcast(const service::Status& status);

    // Only these may connect: SYSTEM, Administrators, interactive users; nobody but the service
    // may make another instance of the pipe (no FILE_CREATE_PIPE_INSTANCE for the others).
    static constexpr wchar_t kPipeSddl[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x0012019b;;;IU)";
    static constexpr unsigned kMostConnections = 8;

private:
    class Connection;
    void serve(std::shared_ptr<Connection> connection);
    service::ServiceMessage handle(const Caller& caller, const service::Request& request);

    TunnelKeeper& keeper_;
    void* stopEvent_;
    std::mutex connectionsMutex_;
    std::vector<std::weak_ptr<Connection>> connections_;
};

}  // namespace norvane::win32
