/*
 * Accepts clients on the service's named pipe and serves each on a detached thread of its own.
 * run() keeps creating overlapped pipe instances, waits for a client or the stop event, wraps the
 * connected handle in a shared Connection, records a weak reference to it and starts serve() on
 * it. serve() reads a fixed header and then the body it announces, identifies the caller from its
 * token on the first request, decodes each request and writes back handle()'s reply. broadcast()
 * writes status changes to each identified live connection from another thread, which the
 * connection's write mutex serializes. The one stop event ends run()'s loop and wakes every
 * pending read.
 */
#include "helper/windows/pipe_server.h"

#include "helper/windows/service_log.h"

// windows.h comes before every other Win32 header.
#include <windows.h>

#include <sddl.h>

#include <atomic>
#include <thread>

namespace norvane::win32 {
namespace {

// SYSTEM's well-known SID; only a caller with it gets the second Caller field set to true.
constexpr wchar_t kSystemSid[] = L"S-1-5-18";
// A client that does not take a pushed message within this time is let go.
constexpr DWORD kWriteWaitMs = 5000;

// Reads GetLastError at once, before any other call can overwrite the thread's last error; the
// text holds only `what` and the code number.
SystemError lastFailure(const char* what) {
    const DWORD code = GetLastError();
    return SystemError(code, std::string(what) + ": error " + std::to_string(code));
}

// The user SID of the pipe client, read from its token while impersonating it; empty when it
// cannot be read (then the caller is refused).
std::wstring clientSid(HANDLE pipe) {
    // Impersonation lasts only as long as opening the thread token takes; RevertToSelf follows at
    // once, so the rest of this thread runs as the service again, and OpenThreadToken checks
    // access as the service (TRUE), not as the client.
    if (!ImpersonateNamedPipeClient(pipe)) return {};
    HANDLE token = nullptr;
    const BOOL opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token);
    RevertToSelf();
    if (!opened) return {};
    std::wstring sid;
    DWORD size = 0;
    // The first call only asks for the size of TOKEN_USER; when that size is 0 the SID stays empty
    // and the caller is refused.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        wchar_t* text = nullptr;
        if (ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
            sid = text;
            LocalFree(text);
        }
    }
    CloseHandle(token);
    return sid;
}

// SID text holds only ASCII characters, so casting each wchar_t to char keeps it as it is.
std::string narrowSid(const std::wstring& sid) { return std::string(sid.begin(), sid.end()); }

}  // namespace

// One client's end of the pipe, read by its own thread and written by it and by pushes.
class PipeServer::Connection {
public:
    // Both events are manual-reset and are reset before each operation; the pipe handle now
    // belongs to this object and is closed in its destructor.
    Connection(HANDLE pipe, HANDLE stop) : pipe_(pipe), stop_(stop) {
        readDone_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        writeDone_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    }
    ~Connection() {
        // Closed, not disconnected: a disconnect would throw away a last reply not yet read.
        CloseHandle(pipe_);
        CloseHandle(readDone_);
        CloseHandle(writeDone_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    HANDLE pipe() const { return pipe_; }
    // Known callers only get pushed changes.
    void markIdentified() { identified_ = true; }
    bool identified() const { return identified_; }

    // Exactly `count` bytes, or false when the client went, the service stops or reading fails.
    bool read(char* into, std::size_t count) {
        // ReadFile on a byte pipe may return fewer bytes than asked, so the loop repeats: asking
        // for 8 bytes when 3 arrive first takes a second turn for the other 5. A completed read of
        // 0 bytes counts as the client gone.
        while (count > 0) {
            OVERLAPPED overlapped{};
            overlapped.hEvent = readDone_;
            ResetEvent(readDone_);
            DWORD got = 0;
            if (!ReadFile(pipe_, into, static_cast<DWORD>(count), &got, &overlapped)) {
                if (GetLastError() != ERROR_IO_PENDING) return false;
                HANDLE waits[] = {readDone_, stop_};
                // On the stop event the pending read is cancelled and then waited for (bWait
                // TRUE), so the kernel is done with this stack's OVERLAPPED before the function
                // returns.
                if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) {
                    CancelIoEx(pipe_, &overlapped);
                    GetOverlappedResult(pipe_, &overlapped, &got, TRUE);
                    return false;
                }
                if (!GetOverlappedResult(pipe_, &overlapped, &got, FALSE)) return false;
            }
            if (got == 0) return false;
            into += got;
            count -= got;
        }
        return true;
    }

    // Writes one message whole; a client that does not take it in time is let go.
    bool write(const service::ServiceMessage& message) {
        // The message is encoded before the lock is taken; one that cannot be framed is dropped
        // without marking the connection broken.
        const std::optional<std::string> frame = service::encodeFrame(message);
        if (!frame) return false;
        // Keeps a reply from serve() and a push from broadcast() from interleaving their bytes on
        // the pipe.
        const std::lock_guard lock(writeMutex_);
        if (broken_) return false;
        OVERLAPPED overlapped{};
        overlapped.hEvent = writeDone_;
        ResetEvent(writeDone_);
        DWORD written = 0;
        bool ok = WriteFile(pipe_, frame->data(), static_cast<DWORD>(frame->size()), &written,
                            &overlapped);
        if (!ok && GetLastError() == ERROR_IO_PENDING) {
            // When the wait runs out the write is cancelled, and the waiting GetOverlappedResult
            // lets the cancellation finish while the frame and OVERLAPPED still exist; the
            // cancelled write then fails and breaks the connection.
            if (WaitForSingleObject(writeDone_, kWriteWaitMs) != WAIT_OBJECT_0) {
                CancelIoEx(pipe_, &overlapped);
            }
            ok = GetOverlappedResult(pipe_, &overlapped, &written, TRUE);
        }
        if (!ok || written != frame->size()) {
            // Once broken, every later write returns false at once; cancelling all I/O on the
            // handle also fails serve()'s pending read, so its thread returns and drops its
            // reference.
            broken_ = true;
            CancelIoEx(pipe_, nullptr);  // ends the reading thread too
            return false;
        }
        return true;
    }

private:
    HANDLE pipe_;
    HANDLE stop_;
    HANDLE readDone_;
    HANDLE writeDone_;
    std::mutex writeMutex_;
    bool broken_ = false;
    // Atomic because serve()'s thread sets it while broadcast() reads it on another.
    std::atomic<bool> identified_ = false;
};

// The stop event is manual-reset, so once set it stays signalled for run() and for every
// connection's read.
PipeServer::PipeServer(TunnelKeeper& keeper)
    : keeper_(keeper), stopEvent_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

PipeServer::~PipeServer() { CloseHandle(stopEvent_); }

void PipeServer::stop() { SetEvent(stopEvent_); }

// Strong references are collected under the lock and written to after it is released, so a slow
// client (up to kWriteWaitMs each) never holds up run() registering a new connection; entries of
// ended connections are pruned here.
void PipeServer::broadcast(const service::Status& status) {
    std::vector<std::shared_ptr<Connection>> live;
    {
        const std::lock_guard lock(connectionsMutex_);
        std::erase_if(connections_, [](const auto& weak) { return weak.expired(); });
        for (const auto& weak : connections_) {
            if (auto connection = weak.lock()) live.push_back(std::move(connection));
        }
    }
    for (const auto& connection : live) {
        if (connection->identified()) connection->write(service::StatusChanged{status});
    }
}

void PipeServer::run() {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSddl, SDDL_REVISION_1,
                                                              &descriptor, nullptr)) {
        throw lastFailure("Building the pipe's security descriptor");
    }
    SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
    HANDLE connected = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    bool first = true;
    while (WaitForSingleObject(stopEvent_, 0) != WAIT_OBJECT_0) {
        // The first instance must be ours: a process that made the name before us is refused.
        const HANDLE pipe = CreateNamedPipeW(
            service::kPipePath,
            PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0),
            PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
            kMostConnections, 64 * 1024, 64 * 1024, 0, &attributes);
        if (pipe == INVALID_HANDLE_VALUE) {
            const DWORD code = GetLastError();
            // Only a failure of the first instance is fatal, since the name may be held by another
            // process; later failures are retried until stop.
            if (first) {
                LocalFree(descriptor);
                CloseHandle(connected);
                throw SystemError(code, "Making the pipe: error " + std::to_string(code));
            }
            // All instances are in use: wait for one to end.
            if (WaitForSingleObject(stopEvent_, 200) == WAIT_OBJECT_0) break;
            continue;
        }
        first = false;
        OVERLAPPED overlapped{};
        overlapped.hEvent = connected;
        ResetEvent(connected);
        // ERROR_PIPE_CONNECTED means the client connected between CreateNamedPipeW and this call,
        // which counts as success. On stop the pending connect is cancelled and awaited, ok stays
        // false, the handle is closed and the loop condition then sees the stop event.
        bool ok = ConnectNamedPipe(pipe, &overlapped);
        if (!ok) {
            const DWORD code = GetLastError();
            if (code == ERROR_PIPE_CONNECTED) {
                ok = true;
            } else if (code == ERROR_IO_PENDING) {
                HANDLE waits[] = {connected, stopEvent_};
                if (WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0) {
                    DWORD ignored = 0;
                    ok = GetOverlappedResult(pipe, &overlapped, &ignored, FALSE);
                } else {
                    CancelIoEx(pipe, &overlapped);
                    DWORD ignored = 0;
                    GetOverlappedResult(pipe, &overlapped, &ignored, TRUE);
                }
            }
        }
        if (!ok) {
            CloseHandle(pipe);
            continue;
        }
        // The detached thread holds a shared_ptr and connections_ only a weak one, so the
        // connection and its pipe handle live until serve() returns.
        auto connection = std::make_shared<Connection>(pipe, stopEvent_);
        {
            const std::lock_guard lock(connectionsMutex_);
            connections_.push_back(connection);
        }
        std::thread([this, connection] { serve(connection); }).detach();
    }
    LocalFree(descriptor);
    CloseHandle(connected);
}

// The caller is identified only after the first whole body has been read, as impersonating a pipe
// client needs data read from it first, and before decoding, so even a malformed first request is
// logged under its SID. A read failure ends the thread quietly; each refusal sends one error reply
// and ends it.
void PipeServer::serve(std::shared_ptr<Connection> connection) {
    std::optional<Caller> caller;
    while (true) {
        std::string header(service::kFrameHeaderBytes, '\0');
        if (!connection->read(header.data(), header.size())) return;
        const std::optional<std::size_t> length = service::bodyLength(header);
        if (!length) {
            logLine("A message out of bounds was refused");
            connection->write(service::ErrorReply{service::ErrorKind::Failed, "Message refused"});
            return;
        }
        std::string body(*length, '\0');
        if (!connection->read(body.data(), body.size())) return;
        if (!caller) {
            const std::wstring sid = clientSid(connection->pipe());
            if (sid.empty()) {
                logLine("A caller whose token cannot be read was refused");
                connection->write(service::ErrorReply{service::ErrorKind::NotAuthorized,
                                                      "The caller cannot be identified"});
                return;
            }
            caller = Caller{sid, sid == kSystemSid};
            connection->markIdentified();
            logLine("Caller " + narrowSid(sid) + " connected");
        }
        const std::optional<service::Request> request = service::decodeRequest(body);
        if (!request) {
            logLine("A malformed request from " + narrowSid(caller->sid) + " was refused");
            connection->write(service::ErrorReply{service::ErrorKind::Failed, "Message refused"});
            return;
        }
        // A reply that cannot be written ends the connection.
        if (!connection->write(handle(*caller, *request))) return;
    }
}

// Dispatches on the request's alternative: connect, disconnect and clear-kill-switch go to the
// keeper with the caller, and any other alternative is answered with the keeper's status. A
// ServiceFailure keeps its kind and message in the reply; any other exception is logged and
// answered with a fixed text, so its what() never reaches the client.
service::ServiceMessage PipeServer::handle(const Caller& caller, const service::Request& request) {
    try {
        if (const auto* connect = std::get_if<service::ConnectRequest>(&request)) {
            keeper_.connect(caller, connect->configuration);
            return service::DoneReply{};
        }
        if (std::holds_alternative<service::DisconnectRequest>(request)) {
            return service::DoneReply{keeper_.disconnect(caller)};
        }
        if (std::holds_alternative<service::ClearKillSwitchRequest>(request)) {
            return service::DoneReply{keeper_.clearKillSwitch(caller)};
        }
        return service::StatusReply{keeper_.status()};
    } catch (const ServiceFailure& failure) {
        if (failure.kind == service::ErrorKind::NotAuthorized) {
            logLine("Refused " + narrowSid(caller.sid) + ": " + failure.message);
        }
        return service::ErrorReply{failure.kind, failure.message};
    } catch (const std::exception& error) {
        logLine(std::string("Failed: ") + error.what());
        return service::ErrorReply{service::ErrorKind::Failed, "The service failed"};
    }
}

}  // namespace norvane::win32
