// norvane-service.exe end to end under Wine, spoken to over its named pipe as the client does.
// scripts/test-windows installs the service (norvane-service.exe install) into a prefix of its
// own, puts the stand-ins of service_standins.cpp in WireGuard's folder and in the system
// directory's cmd.exe, and runs this program with the service's path. It starts the service as
// the client would (on demand), then drives: connect, status, pushed changes and disconnect;
// the bounded wait for the server's answer; a drop of the tunnel service with no client
// connected and the kill switch's rules; refused configurations and malformed messages; one
// operation at a time; a second identity as far as Wine has one; and the uninstallation.
#include "check_harness.h"
#include "helper/windows/service_protocol.h"

#include <windows.h>

#include <sddl.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace norvane::service;
using namespace norvane::checks;

namespace {

constexpr wchar_t kTestDirectory[] = L"C:\\norvane-test";
// The service name the tunnel named norvane is installed under.
constexpr wchar_t kTunnelService[] = L"WireGuardTunnel$norvane";
// The allow-rule addresses in the order the rules must be added; the first one is the endpoint
// address in kGoodConfig.
const std::vector<std::string> kAllowList = {"192.0.2.10", "192.0.2.11", "192.0.2.12"};

std::wstring testFile(const std::wstring& name) {
    return std::wstring(kTestDirectory) + L"\\" + name;
}

// Splits on LF, drops one trailing CR from each line and skips empty lines. For example,
// "a\r\n\r\nb" gives {"a","b"}. Because empty lines are skipped, counts from recordedChanges and
// indexes in ruleChanges line up.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        // With no LF left, npos as the length takes the rest of the text.
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) result.push_back(line);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return result;
}

// Returns the service's dwCurrentState, or 0 when it cannot be opened or queried. No SERVICE_*
// state is 0 (SERVICE_STOPPED is 1), so the checks read 0 as absent.
DWORD serviceState(const wchar_t* name) {
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    const SC_HANDLE service = OpenServiceW(manager, name, SERVICE_QUERY_STATUS);
    DWORD state = 0;  // absent
    SERVICE_STATUS status{};
    if (service && QueryServiceStatus(service, &status)) state = status.dwCurrentState;
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return state;
}

// A control of 0 starts the service; any other value is sent with ControlService, such as
// SERVICE_CONTROL_STOP. Returns false when the service cannot be opened.
bool controlService(const wchar_t* name, DWORD control) {
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    const SC_HANDLE service = OpenServiceW(manager, name, SERVICE_STOP | SERVICE_START);
    bool ok = false;
    if (service) {
        SERVICE_STATUS status{};
        ok = control == 0 ? StartServiceW(service, 0, nullptr)
                          : ControlService(service, control, &status);
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return ok;
}

// ---- one client of the pipe -----------------------------------------------------------------

class PipeClient {
public:
    PipeClient() {
        // Retries for up to eventually's 15 seconds. When every pipe instance is busy, it waits up
        // to a second for one to free. If the pipe never opens, pipe_ stays invalid, connected()
        // is false and every later write fails.
        eventually([this] {
            pipe_ = CreateFileW(kPipePath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                0, nullptr);
            if (pipe_ != INVALID_HANDLE_VALUE) return true;
            if (GetLastError() == ERROR_PIPE_BUSY) WaitNamedPipeW(kPipePath, 1000);
            return false;
        });
    }
    ~PipeClient() {
        // Closes only a handle that was actually opened.
        if (connected()) CloseHandle(pipe_);
    }
    PipeClient(const PipeClient&) = delete;
    PipeClient& operator=(const PipeClient&) = delete;
    bool connected() const { return pipe_ != INVALID_HANDLE_VALUE; }

    // Sends the bytes in one write and succeeds only if all of them went out. The malformed-frame
    // checks use it directly to send bytes the encoder would never produce.
    bool sendRaw(const std::string& bytes) {
        DWORD written = 0;
        return WriteFile(pipe_, bytes.data(), DWORD(bytes.size()), &written, nullptr) &&
               written == bytes.size();
    }

    // The next message, or nothing when the pipe ended or nothing came within the wait.
    std::optional<ServiceMessage> next(int seconds = 20) {
        std::string header(kFrameHeaderBytes, '\0');
        // Each read has its own limit, so a message can take up to twice `seconds` to arrive: once
        // for the header and once for the body.
        if (!readExactly(header, seconds)) return std::nullopt;
        const auto length = bodyLength(header);
        // bodyLength gives no value for a header whose length it rejects; that is treated like a
        // pipe that ended.
        if (!length) return std::nullopt;
        std::string body(*length, '\0');
        if (!readExactly(body, seconds)) return std::nullopt;
        return decodeServiceMessage(body);
    }

    // The reply to `request`; the pushed changes that came before it are kept in pushed.
    std::optional<ServiceMessage> call(const Request& request, int seconds = 20) {
        if (!sendRaw(*encodeFrame(request))) return std::nullopt;
        // StatusChanged messages are pushes and can arrive before the reply, so they are stored
        // and skipped; the first other message is returned as the reply.
        while (true) {
            std::optional<ServiceMessage> message = next(seconds);
            if (!message) return message;
            if (const auto* changed = std::get_if<StatusChanged>(&*message)) {
                pushed.push_back(changed->status);
                continue;
            }
            return message;
        }
    }

    // Whether the service ended the connection (a read finds the pipe closed).
    bool closedByService(int seconds = 10) {
        // A failed read with no timeout means peek or read found the pipe broken. A byte that
        // arrives, or a wait that runs out, both count as not closed.
        std::string byte(1, '\0');
        return !readExactly(byte, seconds) && !timedOut_;
    }

    std::vector<Status> pushed;

private:
    // Polls PeekNamedPipe every 10 ms instead of blocking in ReadFile, so the wait stays bounded.
    // The limit is checked only while no data is available. A failed peek returns false with
    // timedOut_ clear; running out of time returns false with it set.
    bool readExactly(std::string& into, int seconds) {
        timedOut_ = false;
        std::size_t done = 0;
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (done < into.size()) {
            DWORD available = 0;
            if (!PeekNamedPipe(pipe_, nullptr, 0, nullptr, &available, nullptr)) return false;
            if (available == 0) {
                if (std::chrono::steady_clock::now() > limit) {
                    timedOut_ = true;
                    return false;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            DWORD got = 0;
            // Reads no more than is still missing. For example, with 4 bytes wanted, 1 already
            // read and 10 available, it reads 3 and leaves the rest for the next message.
            const DWORD wanted = DWORD(std::min<std::size_t>(available, into.size() - done));
            if (!ReadFile(pipe_, into.data() + done, wanted, &got, nullptr) || got == 0) {
                return false;
            }
            done += got;
        }
        return true;
    }

    HANDLE pipe_ = INVALID_HANDLE_VALUE;
    // Set by each readExactly call; closedByService uses it to tell a closed pipe from a wait that
    // ran out.
    bool timedOut_ = false;
};

// Turns a reply into the detail text of a FAIL line; an error's kind is shown as its number.
std::string describe(const std::optional<ServiceMessage>& message) {
    if (!message) return "no reply";
    if (const auto* error = std::get_if<ErrorReply>(&*message)) {
        return "error " + std::to_string(int(error->kind)) + ": " + error->message;
    }
    if (const auto* status = std::get_if<StatusReply>(&*message)) {
        return "status " + status->status.state +
               (status->status.killSwitchEngaged ? " (kill switch engaged)" : "");
    }
    if (const auto* done = std::get_if<DoneReply>(&*message)) {
        return "done, " + std::to_string(done->rules.size()) + " rules";
    }
    // Any other alternative is reported as a pushed change.
    return "a pushed change";
}

bool isDone(const std::optional<ServiceMessage>& message) {
    return message && std::holds_alternative<DoneReply>(*message);
}

// No value both for a missing reply and for a reply that is not an error, so comparing it with any
// ErrorKind is then false.
std::optional<ErrorKind> errorKind(const std::optional<ServiceMessage>& message) {
    if (!message) return std::nullopt;
    if (const auto* error = std::get_if<ErrorReply>(&*message)) return error->kind;
    return std::nullopt;
}

// A missing or non-status reply gives the state "<no status>" with the kill switch not engaged.
// Checks on the state then fail and show that text as their detail.
Status statusOf(PipeClient& client) {
    const auto reply = client.call(StatusRequest{});
    if (reply) {
        if (const auto* status = std::get_if<StatusReply>(&*reply)) return status->status;
    }
    return Status{"<no status>", false, {}, 0};
}

// Lists the entries of rules\, skipping . and ..; the list is empty when the folder is missing.
// Each name is narrowed one character at a time.
std::vector<std::string> presentRules() {
    std::vector<std::string> rules;
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(testFile(L"rules\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE) return rules;
    do {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..") rules.emplace_back(name.begin(), name.end());
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return rules;
}

// The rule changes recorded by the cmd.exe stand-in since `from`, as "add <rule>" or
// "delete <rule>"; each recorded line must name netsh by its full path in the system directory.
std::vector<std::string> ruleChanges(std::size_t from, const std::string& netsh) {
    // For a recorded line such as "/c <netsh> advfirewall firewall add rule name=NorvaneKillSwitch
    // dir=out", the word 21 characters after "advfirewall firewall " gives "add", and the text
    // after "name=" up to the next space gives the rule, so the change reads "add
    // NorvaneKillSwitch".
    std::vector<std::string> changes;
    const std::vector<std::string> recorded = lines(readFile(testFile(L"cmd.log")));
    for (std::size_t i = from; i < recorded.size(); ++i) {
        const std::string& line = recorded[i];
        const std::size_t verb = line.find("advfirewall firewall ");
        const std::size_t name = line.find("name=");
        // A line that does not run netsh by the given full path is kept as "malformed: <line>", so
        // it shows up in the comparison instead of being dropped.
        if (line.find("/c " + netsh + " advfirewall") == std::string::npos ||
            verb == std::string::npos || name == std::string::npos) {
            changes.push_back("malformed: " + line);
            continue;
        }
        const std::string action = line.substr(verb + 21, line.find(' ', verb + 21) - verb - 21);
        changes.push_back(action + " " + line.substr(name + 5, line.find(' ', name) - name - 5));
    }
    return changes;
}

// Taken before an operation and passed to ruleChanges as `from`, so only the changes that
// operation made are compared.
std::size_t recordedChanges() { return lines(readFile(testFile(L"cmd.log"))).size(); }

// Joins the items with ", "; an empty list gives an empty text.
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
    return text;
}

// ---- configurations -------------------------------------------------------------------------

const std::string kGoodConfig =
    "# the account service's comment\n"
    "[Interface]\n"
    "PrivateKey = yAup8SN+mJEFao15oed8vzBId+xv2aVTQvLJtJ7mBbs=\n"
    "Address = 10.66.0.2/32\n"
    "DNS = 10.66.0.1\n"
    "\n"
    "[Peer]\n"
    "PublicKey = xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=\n"
    "AllowedIPs = 0.0.0.0/0, ::/0\n"
    "Endpoint = 192.0.2.10:51820\n";

// Inserts the line before the first occurrence of `before`: "Address" and "DNS" put it in
// [Interface], "Endpoint" puts it in [Peer], and "[Peer]" puts it at the end of [Interface].
std::string withLineBefore(const std::string& line, const std::string& before) {
    std::string text = kGoodConfig;
    text.insert(text.find(before), line);
    return text;
}

// One refused text, with the name used in its check's output.
struct Hostile {
    const char* name;
    std::string text;
};

// Texts a shell-running reader would read differently from a strict one.
std::vector<Hostile> hostileConfigs() {
    const std::string hook = "PostUp = calc.exe\n";
    std::vector<Hostile> table;
    // Each entry puts the UTF-8 bytes of the character named in its label right before [Peer] and
    // a PostUp hook right after it. A reader that treats that character as a blank would run the
    // hook.
    for (const auto& [name, blank] :
         std::vector<std::pair<const char*, std::string>>{{"U+00A0", "\xc2\xa0"},
                                                          {"U+2007", "\xe2\x80\x87"},
                                                          {"U+202F", "\xe2\x80\xaf"},
                                                          {"U+3000", "\xe3\x80\x80"},
                                                          {"U+FEFF", "\xef\xbb\xbf"}}) {
        std::string text = kGoodConfig;
        // Six is the length of "[Peer]". The replacement ends in the hook line, and the original
        // newline after [Peer] follows it.
        text.replace(text.find("[Peer]"), 6, blank + "[Peer]\n" + hook);
        table.push_back({name, text});
    }
    table.push_back({"PostUp in [Interface]", withLineBefore(hook, "Address")});
    table.push_back({"PreUp in [Peer]", withLineBefore("PreUp = calc.exe\n", "Endpoint")});
    // Table is a key that kGoodConfig does not use; the row expects it refused as unknown.
    table.push_back({"unknown key", withLineBefore("Table = off\n", "Address")});
    table.push_back({"glob in Address", withLineBefore("Address = C:\\*\n", "DNS")});
    table.push_back(
        {"shell characters in DNS", withLineBefore("DNS = 1.1.1.1 & calc\n", "[Peer]")});
    std::string crOnly = kGoodConfig;
    // Every LF becomes CR, so the text has no LF at all.
    for (char& c : crOnly) c = c == '\n' ? '\r' : c;
    table.push_back({"CR-only line ends", crOnly});
    // Only the comment and the [Interface] section, cut just before [Peer].
    table.push_back({"no peer", kGoodConfig.substr(0, kGoodConfig.find("[Peer]"))});
    table.push_back({"empty", ""});
    return table;
}

// ---- the checks -----------------------------------------------------------------------------

// The installer's registration: restarted after a failure, started on demand by interactive
// users. Wine's service manager keeps neither the recovery actions nor the security of a service
// everywhere: what it does not keep is skipped.
void registration() {
    // One 8192-byte buffer is used for both the failure-actions query and the configuration query.
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    const SC_HANDLE service = OpenServiceW(manager, kServiceName, SERVICE_QUERY_CONFIG);
    std::vector<unsigned char> buffer(8192);
    DWORD size = 0;
    if (service && QueryServiceConfig2W(service, SERVICE_CONFIG_FAILURE_ACTIONS, buffer.data(),
                                        DWORD(buffer.size()), &size)) {
        const auto* failure = reinterpret_cast<SERVICE_FAILURE_ACTIONSW*>(buffer.data());
        // An empty list of actions is read as Wine not keeping them and is skipped. Otherwise
        // three actions are expected, with the first and third being restarts; the second is not
        // checked.
        if (failure->cActions == 0) {
            skip("the service is restarted after a failure", "Wine keeps no recovery actions");
        } else {
            check(failure->cActions == 3 && failure->lpsaActions[0].Type == SC_ACTION_RESTART &&
                      failure->lpsaActions[2].Type == SC_ACTION_RESTART,
                  "the service is restarted after a failure");
        }
    } else {
        // The query failing, or the service not opening, is also skipped, with the error code as
        // the reason.
        skip("the service is restarted after a failure",
             "Wine does not answer the recovery actions (error " + std::to_string(GetLastError()) +
                 ")");
    }
    // The buffer is reused for the main configuration; the failure actions are no longer needed.
    QUERY_SERVICE_CONFIGW* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    // A service that did not open fails this check through the short-circuit.
    check(service && QueryServiceConfigW(service, config, DWORD(buffer.size()), &size) &&
              config->dwStartType == SERVICE_DEMAND_START &&
              config->dwServiceType == SERVICE_WIN32_OWN_PROCESS,
          "the service is its own process, started on demand");
    if (service) CloseServiceHandle(service);
    CloseServiceHandle(manager);
}

void startedOnDemand() {
    // A service already running is not started again; a control of 0 means start.
    const bool started =
        serviceState(kServiceName) == SERVICE_RUNNING || controlService(kServiceName, 0);
    // The error code is only meaningful when the start failed.
    check(started, "the service starts on demand", "error " + std::to_string(GetLastError()));
    check(eventually([] { return serviceState(kServiceName) == SERVICE_RUNNING; }),
          "the service runs");
    PipeClient client;
    check(client.connected(), "the pipe takes a client");
    const Status status = statusOf(client);
    check(status.state == "disconnected" && !status.killSwitchEngaged,
          "status with no tunnel: disconnected, kill switch not engaged", status.state);
}

void connectStatusDisconnect(const std::string& netsh) {
    writeFile(testFile(L"mode.txt"), "answer");
    PipeClient listener;
    statusOf(listener);  // known to the service from now on: changes are pushed to it
    PipeClient client;
    // A second client makes the connect, so the push seen by listener comes from someone else's
    // operation.
    const auto connected = client.call(ConnectRequest{kGoodConfig});
    check(isDone(connected), "connect completes once the server has answered", describe(connected));
    const Status status = statusOf(client);
    check(status.state == "connected" && status.interfaceName == "norvane" &&
              status.lastHandshake > 0 && !status.killSwitchEngaged,
          "status after connect: connected, the tunnel's name, a handshake time",
          status.state + " " + status.interfaceName + " " + std::to_string(status.lastHandshake));
    check(serviceState(kTunnelService) == SERVICE_RUNNING, "the tunnel service runs");
    const std::string installed = readFile(testFile(L"installed.conf"));
    // kGoodConfig begins with a comment line; its absence from the installed file shows the file
    // was rebuilt from parsed values.
    check(!installed.empty() && installed.find("[Peer]") != std::string::npos &&
              installed.find("account service's comment") == std::string::npos,
          "the protected file is written from the parsed configuration, not the caller's text");
    bool sawConnected = false;
    // Drains listener's messages, waiting up to 5 seconds for each, until a push reports
    // connected; no message within the wait ends the loop.
    while (!sawConnected) {
        const auto message = listener.next(5);
        if (!message) break;
        if (const auto* changed = std::get_if<StatusChanged>(&*message)) {
            sawConnected = changed->status.state == "connected";
        }
    }
    check(sawConnected, "the change to connected is pushed to another client of the pipe");

    // Counted after the connect, so only disconnect's netsh runs are compared below.
    const std::size_t before = recordedChanges();
    const auto disconnected = client.call(DisconnectRequest{});
    std::vector<std::string> names;
    if (isDone(disconnected)) {
        for (const RuleOutcome& rule : std::get<DoneReply>(*disconnected).rules) {
            names.push_back(rule.rule + "=" + std::to_string(rule.exitCode));
        }
    }
    // The expected text fixes the order (block rule first, then the allow rules in list order) and
    // an exit code of 1 for each rule.
    check(joined(names) ==
              "NorvaneKillSwitch=1, NorvaneAllow_192.0.2.10=1, NorvaneAllow_192.0.2.11=1, "
              "NorvaneAllow_192.0.2.12=1",
          "disconnect deletes the four rules, block rule first, answering netsh's exit codes",
          describe(disconnected) + ": " + joined(names));
    check(ruleChanges(before, netsh).size() == 4, "disconnect runs netsh four times",
          joined(ruleChanges(before, netsh)));
    // 0 from serviceState means the tunnel service no longer exists.
    check(eventually([] { return serviceState(kTunnelService) == 0; }),
          "disconnect removes the tunnel service");
    check(statusOf(client).state == "disconnected", "status after disconnect: disconnected");
}

void boundedWait() {
    writeFile(testFile(L"mode.txt"), "silent");
    PipeClient client;
    const auto started = std::chrono::steady_clock::now();
    // The time is measured from the request to its reply, so it covers the whole wait the service
    // made.
    const auto reply = client.call(ConnectRequest{kGoodConfig});
    const auto waited = std::chrono::steady_clock::now() - started;
    // Null when there is no reply or the reply is not an error.
    const auto* error = reply ? std::get_if<ErrorReply>(&*reply) : nullptr;
    check(error && error->kind == ErrorKind::NoAnswer &&
              error->message == "No answer from the server at 192.0.2.10:51820 within 3 seconds",
          "a silent server: NoAnswer with the Linux helper's text", describe(reply));
    check(waited >= std::chrono::seconds(3), "the service waited the whole bounded wait");
    check(eventually([] { return serviceState(kTunnelService) == 0; }),
          "after no answer the tunnel service is removed");
    const Status status = statusOf(client);
    check(status.state == "disconnected" && !status.killSwitchEngaged && presentRules().empty(),
          "after no answer: disconnected, no rule", status.state);
}

void dropWithNoClient(const std::string& netsh) {
    writeFile(testFile(L"mode.txt"), "answer");
    {
        // The block scope closes the client, so no client is connected when the tunnel service is
        // stopped below.
        PipeClient client;
        const auto reply = client.call(ConnectRequest{kGoodConfig});
        check(isDone(reply), "connect for the drop", describe(reply));
    }
    // The window is gone (no client is connected) when the tunnel service stops by itself.
    const std::size_t before = recordedChanges();
    check(controlService(kTunnelService, SERVICE_CONTROL_STOP), "the tunnel service is stopped");
    check(eventually([] { return presentRules().size() == 4; }),
          "the service adds the kill switch's rules with no client there", joined(presentRules()));
    std::vector<std::string> expected;
    // Expected: an add for each allow rule in kAllowList order, then the block rule last.
    for (const std::string& address : kAllowList) expected.push_back("add NorvaneAllow_" + address);
    expected.push_back("add NorvaneKillSwitch");
    // It first waits for at least four changes, then requires an exact match, so a fifth change or
    // a different order fails.
    check(eventually([&] { return ruleChanges(before, netsh).size() >= 4; }) &&
              ruleChanges(before, netsh) == expected,
          "the allow rules in list order, then the block rule, by netsh's full path",
          joined(ruleChanges(before, netsh)));

    PipeClient client;
    Status status;
    // Polls with a new client until the kill switch reports engaged; the state must then be
    // disconnected.
    check(eventually([&] {
              status = statusOf(client);
              return status.killSwitchEngaged;
          }) &&
              status.state == "disconnected",
          "a client that comes back finds the drop and the kill switch engaged", status.state);
    // A disconnect from the returning client must remove the four rules and disengage the kill
    // switch.
    const auto cleared = client.call(DisconnectRequest{});
    check(isDone(cleared) && presentRules().empty() && !statusOf(client).killSwitchEngaged,
          "disconnect clears the engaged kill switch", describe(cleared));
}

// The service killed while a tunnel is up, and started again (as its recovery would): it takes
// the tunnel and its owner back and watches it again.
void restartedService() {
    writeFile(testFile(L"mode.txt"), "answer");
    {
        PipeClient client;
        const auto reply = client.call(ConnectRequest{kGoodConfig});
        check(isDone(reply), "connect before the service is killed", describe(reply));
    }
    // Finds the service's process id. If the query fails, dwProcessId stays 0, OpenProcess fails
    // and killed is false.
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    const SC_HANDLE service = OpenServiceW(manager, kServiceName, SERVICE_QUERY_STATUS);
    SERVICE_STATUS_PROCESS process{};
    DWORD size = 0;
    QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&process),
                         sizeof(process), &size);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    const HANDLE running = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, process.dwProcessId);
    // Killed only if termination succeeds and the process has exited within 10 seconds.
    const bool killed = running && TerminateProcess(running, 1) &&
                        WaitForSingleObject(running, 10000) == WAIT_OBJECT_0;
    if (running) CloseHandle(running);
    check(killed, "the service's process is killed");
    // Windows marks it stopped (and its recovery starts it again); Wine's service manager does not
    // notice the process ending, but starts it again all the same.
    eventually([] { return serviceState(kServiceName) == SERVICE_STOPPED; }, 5);
    // Starting fails when the service is already running again, so a running service also passes.
    check(controlService(kServiceName, 0) || serviceState(kServiceName) == SERVICE_RUNNING,
          "the service is started again");
    PipeClient client;
    Status status;
    // The connect came from a client before the kill; a connected state from a new client shows
    // the restarted service found the running tunnel.
    check(eventually([&] {
              status = statusOf(client);
              return status.state == "connected";
          }),
          "the restarted service takes the tunnel back", status.state);
    // A drop after the restart must still produce the four rules, which shows the restarted
    // service watches the tunnel again.
    controlService(kTunnelService, SERVICE_CONTROL_STOP);
    check(eventually([] { return presentRules().size() == 4; }),
          "and follows it again: a drop adds the rules", joined(presentRules()));
    const auto cleared = client.call(DisconnectRequest{});
    check(isDone(cleared) && presentRules().empty(),
          "the owner recorded before the restart disconnects", describe(cleared));
}

void refusedConfigurations() {
    PipeClient client;
    // Counts the wireguard.log lines before the refusals; the final check requires the same count
    // afterwards.
    const std::size_t installsBefore = lines(readFile(testFile(L"wireguard.log"))).size();
    // One client serves the whole table, because an InvalidConfiguration reply leaves the
    // connection open.
    for (const Hostile& hostile : hostileConfigs()) {
        const auto reply = client.call(ConnectRequest{hostile.text});
        check(errorKind(reply) == ErrorKind::InvalidConfiguration,
              std::string("refused as an invalid configuration: ") + hostile.name, describe(reply));
    }
    // The configuration reader's own table (its fuzz regressions), put here by the script. A text
    // the pipe's codec refuses already (a NUL, bytes that are not UTF-8) never reaches the reader.
    WIN32_FIND_DATAW entry;
    int files = 0;
    const HANDLE search = FindFirstFileW(testFile(L"hostile\\*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            ++files;
            // A fresh client for each file, because a "Message refused" reply ends the connection,
            // as malformedMessages checks.
            PipeClient fresh;
            const auto reply = fresh.call(ConnectRequest{readFile(testFile(L"hostile\\" + name))});
            const auto* error = reply ? std::get_if<ErrorReply>(&*reply) : nullptr;
            // Either refusal passes: the configuration reader's or the pipe codec's.
            check(error && (error->kind == ErrorKind::InvalidConfiguration ||
                            error->message == "Message refused"),
                  "refused: " + std::string(name.begin(), name.end()), describe(reply));
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    // No files means the script did not put the table in place, which counts as a failure.
    check(files > 0, "the reader's table of hostile texts is there");
    // An unchanged log and an absent tunnel service together show that no refused text was
    // installed.
    check(lines(readFile(testFile(L"wireguard.log"))).size() == installsBefore &&
              serviceState(kTunnelService) == 0,
          "no refused configuration reached WireGuard");
}

void malformedMessages() {
    const std::string status = *encodeFrame(Request{StatusRequest{}});
    struct Case {
        const char* name;
        std::string bytes;
    };
    // Raw frames built by hand. frameHeader gives the length header, the letter after it is the
    // message tag, and the four bytes after "C" are a text length that the cases set too long or
    // follow with bad contents.
    const std::vector<Case> cases = {
        {"a length above 64 KiB", frameHeader(kMostMessageBytes + 1) + std::string(16, 'C')},
        {"a length of 4 GiB - 1", std::string("\xff\xff\xff\xff", 4)},
        {"a zero length", std::string(4, '\0')},
        {"an unknown tag", frameHeader(1) + "Z"},
        {"bytes after a request", frameHeader(2) + "SS"},
        {"a text longer than its message",
         frameHeader(5) + "C" + std::string("\xff\x00\x00\x00", 4)},
        {"a configuration that is not UTF-8",
         frameHeader(7) + "C" + std::string("\x02\0\0\0", 4) + "\xc0\xaf"},
        {"a reply's tag sent as a request", frameHeader(1) + "o"},
        {"a configuration holding NUL",
         frameHeader(7) + "C" + std::string("\x02\0\0\0", 4) + std::string("#\0", 2)},
    };
    // Each case gets its own client, because every refusal must end the connection.
    for (const Case& hostile : cases) {
        PipeClient client;
        client.sendRaw(hostile.bytes);
        const auto reply = client.next(10);
        const auto* error = reply ? std::get_if<ErrorReply>(&*reply) : nullptr;
        // A case passes only when the reply is the "Message refused" error and the service then
        // closes the pipe.
        check(error && error->message == "Message refused" && client.closedByService(),
              std::string("refused, connection ended: ") + hostile.name, describe(reply));
    }
    PipeClient after;
    // After all the bad frames, a new client must still get a normal status.
    check(statusOf(after).state == "disconnected", "the service serves on after them");
}

void oneOperationAtATime() {
    // Silent mode keeps the first connect waiting out its bounded wait, which leaves time for the
    // second client's requests.
    writeFile(testFile(L"mode.txt"), "silent");
    PipeClient first;
    // Sent without reading, so the first client's reply is collected only at the end.
    first.sendRaw(*encodeFrame(Request{ConnectRequest{kGoodConfig}}));
    // The connect is under way once the tunnel service has been installed.
    eventually([] { return serviceState(kTunnelService) == SERVICE_RUNNING; });
    PipeClient second;
    const auto reply = second.call(DisconnectRequest{});
    check(errorKind(reply) == ErrorKind::Busy, "a second operation meanwhile is refused as Busy",
          describe(reply));
    const Status status = statusOf(second);
    check(status.state == "connecting", "status answers meanwhile: connecting", status.state);
    std::optional<ServiceMessage> firstReply;
    // Skips pushes on the first client until a non-push arrives or nothing comes within 20
    // seconds.
    while ((firstReply = first.next(20)) && std::holds_alternative<StatusChanged>(*firstReply)) {
    }
    check(errorKind(firstReply) == ErrorKind::NoAnswer, "the first operation ends on its own",
          describe(firstReply));
}

std::wstring tokenUser(HANDLE token) {
    DWORD size = 0;
    // The first call only learns the needed size; the SID text is empty when any step fails.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size ? size : 1);
    wchar_t* text = nullptr;
    std::wstring sid;
    if (size && GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
        ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) {
        sid = text;
        LocalFree(text);
    }
    return sid;
}

// A second caller under another user's token: its disconnect is refused while the first user's
// tunnel is up. Wine gives every process the same user, so this runs only where a logon gives
// a token of another user.
void secondIdentity() {
    HANDLE own = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &own);
    const std::wstring ownSid = tokenUser(own);
    CloseHandle(own);
    HANDLE other = nullptr;
    // Logs on a fixed local account; where this fails, as it does under Wine, the check is
    // skipped.
    if (!LogonUserW(L"norvane-other", L".", L"not-a-password", LOGON32_LOGON_INTERACTIVE,
                    LOGON32_PROVIDER_DEFAULT, &other)) {
        skip("another user's disconnect is refused",
             "Wine cannot log on another user (error " + std::to_string(GetLastError()) + ")");
        return;
    }
    const std::wstring otherSid = tokenUser(other);
    // An empty SID or the same user as the caller gives no second identity to test.
    if (otherSid.empty() || otherSid == ownSid) {
        CloseHandle(other);
        skip("another user's disconnect is refused", "Wine's logon gives a token of the same user");
        return;
    }
    writeFile(testFile(L"mode.txt"), "answer");
    PipeClient owner;
    check(isDone(owner.call(ConnectRequest{kGoodConfig})), "the first user connects");
    // The impersonation covers only the pipe's opening, so the stranger's connection is made under
    // the other user's token; RevertToSelf restores the caller right after.
    ImpersonateLoggedOnUser(other);
    PipeClient stranger;
    RevertToSelf();
    CloseHandle(other);
    // Both requests that act on the owner's tunnel must be refused as NotAuthorized.
    check(errorKind(stranger.call(DisconnectRequest{})) == ErrorKind::NotAuthorized &&
              errorKind(stranger.call(ClearKillSwitchRequest{})) == ErrorKind::NotAuthorized,
          "another user's disconnect and clear are refused");
    // The owner then disconnects, so the uninstall check starts from a disconnected service.
    check(isDone(owner.call(DisconnectRequest{})), "the owner disconnects");
}

void uninstalled(const std::wstring& servicePath) {
    // Something to take away: a drop leaves the tunnel service and the four rules.
    writeFile(testFile(L"mode.txt"), "answer");
    {
        PipeClient client;
        // The reply is ignored; the waits that follow confirm the state instead.
        client.call(ConnectRequest{kGoodConfig});
    }
    controlService(kTunnelService, SERVICE_CONTROL_STOP);
    // Waits for the four rules the drop adds, so the uninstall has both a tunnel service and rules
    // to remove.
    eventually([] { return presentRules().size() == 4; });
    // CreateProcessW may write into its command line, so the line is a mutable string passed with
    // data().
    std::wstring line = L"\"" + servicePath + L"\" uninstall";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // Stays 99 when the process cannot be created, so the check fails and shows exit 99.
    DWORD exitCode = 99;
    if (CreateProcessW(servicePath.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                       nullptr, &startup, &process)) {
        // If the 60-second wait runs out, GetExitCodeProcess reports STILL_ACTIVE (259), which
        // also fails the check.
        WaitForSingleObject(process.hProcess, 60000);
        GetExitCodeProcess(process.hProcess, &exitCode);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    check(exitCode == 0, "uninstall succeeds", "exit " + std::to_string(exitCode));
    check(serviceState(kServiceName) == 0, "uninstall removes the service");
    check(eventually([] { return serviceState(kTunnelService) == 0; }),
          "uninstall removes the tunnel service");
    check(presentRules().empty(), "uninstall deletes the four rules", joined(presentRules()));
    wchar_t data[MAX_PATH];
    // With ProgramData unset the length is 0 and the default folder is used.
    const DWORD length = GetEnvironmentVariableW(L"ProgramData", data, MAX_PATH);
    const std::wstring folder =
        (length ? std::wstring(data, length) : L"C:\\ProgramData") + L"\\Norvane\\Tunnel";
    // Both the protected file and its Tunnel folder must be gone.
    check(!exists(folder + L"\\norvane.conf") && !exists(folder),
          "uninstall removes the protected file and folder");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Exactly two arguments: the service executable and netsh's full path.
    if (argc != 3) {
        std::fprintf(stderr, "usage: service_checks.exe <norvane-service.exe> <netsh.exe path>\n");
        return 2;
    }
    const std::wstring servicePath = argv[1];
    const std::wstring netshWide = argv[2];
    // Each wide character is narrowed to a char, which keeps an ASCII path unchanged for
    // comparison with the cmd.log lines.
    const std::string netsh(netshWide.begin(), netshWide.end());
    // The order matters: startedOnDemand starts the service the later checks use, each check ends
    // disconnected for the next one, and uninstalled removes everything last.
    registration();
    startedOnDemand();
    connectStatusDisconnect(netsh);
    boundedWait();
    dropWithNoClient(netsh);
    restartedService();
    refusedConfigurations();
    malformedMessages();
    oneOperationAtATime();
    secondIdentity();
    uninstalled(servicePath);
    std::printf("service checks: %d passed, %d failed, %d skipped\n", passed, failed, skipped);
    // Exits 1 if any check failed and 0 otherwise; skipped checks do not count as failures. Exit 2
    // is kept for a usage error.
    return failed == 0 ? 0 : 1;
}
