/*
 * Keeps the service's single WireGuard tunnel and the kill switch's firewall rules by running
 * wireguard.exe, wg.exe and netsh (through cmd.exe) as child programs. connect parses the
 * configuration, writes it to the protected folder, installs the tunnel service and polls wg until
 * a handshake appears; it then records the owner, sets meantUp_, raises generation_ and starts a
 * watcher thread. The watcher waits on Service Control Manager notifications and calls onDropped,
 * which adds the rules only while the tunnel is still meant up and its generation is current.
 * Shared fields sit under state_, rule changes under rules_, the watcher thread under watchMutex_,
 * and saveState keeps owner, up and engaged in a state file that adopt reads back.
 */
#include "helper/windows/tunnel_keeper.h"

#include "helper/config/wireguard_config.h"
#include "helper/windows/program_runner.h"
#include "helper/windows/service_log.h"

// windows.h comes before every other Win32 header.
#include <windows.h>

#include "helper/windows/win32_handles.h"

#include <sstream>

namespace norvane::win32 {
namespace {

using service::ErrorKind;

// The block rule's name: deleteRules deletes it first, and that deletion is what clears
// killSwitchEngaged.
constexpr char kBlockRuleName[] = "NorvaneKillSwitch";
// Written by name through writeProtectedFile, but removed by its full path in the protected
// folder.
constexpr wchar_t kStateFile[] = L"service.state";
// Passed to readProtectedFile as its byte limit; the three lines for a SID of at most 200
// characters come to at most 222 bytes.
constexpr std::size_t kMostStateBytes = 512;
// An allow rule is named this prefix followed by its address, so engageKillSwitch and deleteRules
// build the same names.
constexpr char kAllowRulePrefix[] = "NorvaneAllow_";

// Two calls: the first measures the UTF-16 length, the second fills a string of that size; empty
// text returns at once without either call.
std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), result.data(), size);
    return result;
}

// Same two-call scheme in the other direction, used for the SID written to the state file and for
// the interface name in the status.
std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), result.data(), size, nullptr,
                        nullptr);
    return result;
}

[[noreturn]] void fail(ErrorKind kind, std::string message) {
    throw ServiceFailure{kind, std::move(message)};
}

// The system's failures are logged with their detail; the caller gets a fixed text.
[[noreturn]] void failWith(const SystemError& error, const char* text) {
    // The system's detail goes only to the log; the caller gets ErrorKind::Failed and the fixed
    // text.
    logLine(std::string(text) + ": " + error.what());
    fail(ErrorKind::Failed, text);
}

std::string secondsText(std::chrono::milliseconds wait) {
    // For example, 10000 ms gives "10 seconds" and 1500 ms gives "1500 milliseconds".
    if (wait.count() % 1000 == 0) return std::to_string(wait.count() / 1000) + " seconds";
    return std::to_string(wait.count()) + " milliseconds";
}

// "S-1-" followed by numbers separated by dashes.
bool isSidText(const std::string& text) {
    // "S-1-5" is the shortest accepted text, hence the lower bound of 5.
    if (text.size() < 5 || text.size() > 200 || text.rfind("S-1-", 0) != 0) return false;
    // Tracks whether the current dash-separated part has a digit yet: "S-1-5-18" passes, while
    // "S-1--5" and "S-1-5-" fail.
    bool digit = false;
    for (std::size_t i = 4; i < text.size(); ++i) {
        if (text[i] >= '0' && text[i] <= '9') {
            digit = true;
        } else if (text[i] == '-' && digit) {
            digit = false;
        } else {
            return false;
        }
    }
    return digit;
}

// Set from the Service Control Manager's notification, on the watching thread.
void CALLBACK serviceNotified(void* context) {
    // Runs as an asynchronous call on the thread that registered; pContext points at that thread's
    // local flag, which ends its wait loop in watch.
    auto* notify = static_cast<SERVICE_NOTIFYW*>(context);
    *static_cast<bool*>(notify->pContext) = true;
}

}  // namespace

// Starts no thread: watching begins only in connect or adopt.
TunnelKeeper::TunnelKeeper(std::unique_ptr<TunnelServiceHost> host, Settings settings)
    : host_(std::move(host)), settings_(std::move(settings)) {}

// Joins the watcher, whose thread uses this object, before the members go.
TunnelKeeper::~TunnelKeeper() { shutdown(); }

void TunnelKeeper::shutdown() { stopWatching(); }

// Builds the text under state_ and writes it outside the lock; a write failure is only logged, so
// the operation's own outcome stands.
void TunnelKeeper::saveState() {
    std::string text;
    {
        const std::lock_guard lock(state_);
        // Without an owner there is nothing to keep, so the file is removed and the next adopt
        // finds nothing.
        if (owner_) {
            text = "owner=" + narrow(*owner_) + "\nup=" + (meantUp_ ? "1" : "0") +
                   "\nengaged=" + (status_.killSwitchEngaged ? "1" : "0") + "\n";
        }
    }
    try {
        if (text.empty()) {
            host_->removeProtectedFile(host_->protectedDirectory() + L"\\" + kStateFile);
        } else {
            host_->writeProtectedFile(kStateFile, text);
        }
    } catch (const SystemError& error) {
        logLine(std::string("The state file cannot be written: ") + error.what());
    }
}

// Must run before any operation: it sets owner_, meantUp_ and the kill switch flag directly from
// the file.
void TunnelKeeper::adopt() {
    std::optional<std::string> text;
    try {
        text = host_->readProtectedFile(kStateFile, kMostStateBytes);
    } catch (const SystemError& error) {
        logLine(std::string("The state file cannot be read: ") + error.what());
    }
    // No text means nothing is taken back.
    if (!text) return;
    // Exactly the three lines saveState writes; anything else is not taken.
    std::string owner;
    int up = -1;
    int engaged = -1;
    std::istringstream lines(*text);
    std::string line;
    // Counts every line, so a file with an extra line, or with a key repeated in place of another,
    // fails the check below even if each key was seen.
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        if (line.rfind("owner=", 0) == 0) owner = line.substr(6);
        if (line == "up=0" || line == "up=1") up = line.back() - '0';
        if (line == "engaged=0" || line == "engaged=1") engaged = line.back() - '0';
    }
    if (count != 3 || !isSidText(owner) || up < 0 || engaged < 0) {
        logLine("The state file is not understood and was left aside");
        return;
    }
    // If the tunnel service cannot be read, it stays Absent, and a tunnel meant up is then treated
    // as a drop.
    ServiceState tunnel = ServiceState::Absent;
    try {
        tunnel = host_->serviceState(tunnelServiceName());
        // Set so that a later removeTunnelService also deletes the configuration file of the
        // earlier run.
        configPath_ = host_->protectedDirectory() + L"\\" + settings_.tunnelName + L".conf";
    } catch (const SystemError& error) {
        logLine(std::string("The tunnel service cannot be read: ") + error.what());
    }
    std::uint64_t generation = 0;
    {
        const std::lock_guard lock(state_);
        owner_ = wide(owner);
        meantUp_ = up == 1;
        status_.killSwitchEngaged = engaged == 1;
        // Raised so that the watcher started below, and onDropped, see the current generation.
        generation = ++generation_;
    }
    logLine("Took back the state of an earlier run");
    // Not meant up: there is no tunnel to watch.
    if (up != 1) {
        setStatus([](service::Status&) {});
        return;
    }
    // A service still starting counts as up.
    if (tunnel == ServiceState::Running || tunnel == ServiceState::StartPending) {
        setStatus([this](service::Status& status) {
            status.state = "connected";
            status.interfaceName = narrow(settings_.tunnelName);
        });
        startWatching();
    } else {
        // It stopped while nobody watched.
        onDropped(generation);
    }
}

void TunnelKeeper::setStatusListener(std::function<void(const service::Status&)> listener) {
    const std::lock_guard lock(state_);
    listener_ = std::move(listener);
}

// For example, tunnelName "norvane" gives WireGuardTunnel$norvane.
std::wstring TunnelKeeper::tunnelServiceName() const {
    return L"WireGuardTunnel$" + settings_.tunnelName;
}

// An empty wireguardProgram leaves wireguard and wg empty; connect refuses then, and
// latestHandshake answers nothing.
TunnelKeeper::Tools TunnelKeeper::tools() {
    Tools tools;
    try {
        tools.wireguard = host_->wireguardProgram();
        const std::wstring system = host_->systemDirectory();
        tools.commandShell = system + L"\\cmd.exe";
        tools.netsh = system + L"\\netsh.exe";
    } catch (const SystemError& error) {
        failWith(error, "The system's programs cannot be found");
    }
    // wg.exe is taken from wireguard.exe's folder; with no backslash, npos + 1 is 0 and the result
    // is just "wg.exe".
    if (!tools.wireguard.empty()) {
        tools.wg = tools.wireguard.substr(0, tools.wireguard.find_last_of(L'\\') + 1) + L"wg.exe";
    }
    return tools;
}

// The caller holds state_; with no owner recorded, anybody may act.
bool TunnelKeeper::mayActOn(const Caller& caller) const {
    return caller.system || !owner_ || *owner_ == caller.sid;
}

// The change runs under state_; the listener is copied and called after unlocking, and only when
// the status really changed, so equal statuses are never pushed twice.
void TunnelKeeper::setStatus(const std::function<void(service::Status&)>& change) {
    service::Status now;
    std::function<void(const service::Status&)> listener;
    {
        const std::lock_guard lock(state_);
        const service::Status before = status_;
        change(status_);
        if (status_ == before) return;
        now = status_;
        listener = listener_;
    }
    if (listener) listener(now);
}

// wg runs as a child program outside state_; only the read of meantUp_ and the returned copy take
// the lock.
service::Status TunnelKeeper::status() {
    bool up = false;
    {
        const std::lock_guard lock(state_);
        up = meantUp_;
    }
    if (up) {
        // The handshake time is the tunnel's own, read when asked.
        try {
            const Tools found = tools();
            // A time of 0 means no handshake yet and never overwrites a known time.
            if (const auto handshake = latestHandshake(found); handshake && *handshake > 0) {
                setStatus([&](service::Status& status) { status.lastHandshake = *handshake; });
            }
        } catch (const ServiceFailure&) {
            // The last known time stands.
        }
    }
    const std::lock_guard lock(state_);
    return status_;
}

// One operation at a time; a second one meanwhile is refused at once.
class OperationTurn {
public:
    // try_to_lock never waits: a second operation is refused at once, and the lock is held until
    // the object goes.
    explicit OperationTurn(std::mutex& mutex) : lock_(mutex, std::try_to_lock) {
        if (!lock_.owns_lock()) {
            throw ServiceFailure{ErrorKind::Busy, "Another operation is under way: try again"};
        }
    }

private:
    std::unique_lock<std::mutex> lock_;
};

// The configuration is parsed before the operation turn is taken, so an invalid one is refused
// even while another operation runs.
void TunnelKeeper::connect(const Caller& caller, std::string_view configuration) {
    auto parsed = wireguard::parseTunnelConfig(configuration);
    if (auto* error = std::get_if<wireguard::ConfigError>(&parsed)) {
        fail(ErrorKind::InvalidConfiguration, error->message);
    }
    const wireguard::TunnelConfig& config = std::get<wireguard::TunnelConfig>(parsed);
    const OperationTurn turn(operation_);
    {
        // Only the ownership check holds state_; the slow steps below run without it.
        const std::lock_guard lock(state_);
        if (!mayActOn(caller)) {
            fail(ErrorKind::NotAuthorized, "The tunnel is in use by another user");
        }
    }
    const Tools found = tools();
    if (found.wireguard.empty()) fail(ErrorKind::Failed, "WireGuard is not installed");
    logLine("Connect requested");

    // A tunnel that is up is replaced: stop following it first, so that its removal is no drop.
    stopWatching();
    {
        const std::lock_guard lock(state_);
        // Cleared after the watcher has stopped, so nothing treats the removal of the old service
        // as a drop.
        meantUp_ = false;
    }
    setStatus([](service::Status& status) {
        status.state = "connecting";
        status.lastHandshake = 0;
    });
    try {
        // Removes any earlier tunnel service and its file, and waits until the name is free.
        removeTunnelService(found);
        // The file is written from the typed value: nothing of the caller's text passes on.
        try {
            // The returned path is used for the install and for later removal.
            configPath_ = host_->writeProtectedFile(settings_.tunnelName + L".conf", config.text());
        } catch (const SystemError& error) {
            failWith(error, "The tunnel configuration cannot be written");
        }
        ProgramResult installed;
        try {
            installed = runProgram(found.wireguard, {L"/installtunnelservice", configPath_},
                                   settings_.programDeadline);
        } catch (const SystemError& error) {
            failWith(error, "The tunnel service cannot be installed");
        }
        if (installed.exitCode != 0) {
            logLine("wireguard /installtunnelservice failed: exit " +
                    std::to_string(installed.exitCode));
            fail(ErrorKind::Failed, "The tunnel service cannot be installed");
        }
        // Only the first peer with an endpoint is named, and only in the NoAnswer message.
        std::string endpoint = "(no endpoint)";
        for (const wireguard::PeerSection& peer : config.peers) {
            if (peer.endpoint) {
                endpoint = peer.endpoint->text();
                break;
            }
        }
        waitForAnswer(found, endpoint);
    } catch (const ServiceFailure&) {
        // Takes away a half-installed service; a failure here is dropped in favour of the first
        // one.
        try {
            removeTunnelService(found);
        } catch (const ServiceFailure&) {
            // The first failure is the one to report.
        }
        {
            const std::lock_guard lock(state_);
            // The owner stays only while the kill switch holds, so the rules remain tied to that
            // user.
            if (!status_.killSwitchEngaged) owner_.reset();
        }
        setStatus([](service::Status& status) {
            status.state = "disconnected";
            status.interfaceName.clear();
            status.lastHandshake = 0;
        });
        saveState();
        // Rethrows the first ServiceFailure, after status and state file show the tunnel as down.
        throw;
    }
    {
        // generation_ is raised before startWatching reads it, so the new watcher's generation is
        // the current one.
        const std::lock_guard lock(state_);
        owner_ = caller.sid;
        meantUp_ = true;
        ++generation_;
    }
    // The watcher runs before the status says connected.
    startWatching();
    setStatus([this](service::Status& status) {
        status.state = "connected";
        status.interfaceName = narrow(settings_.tunnelName);
    });
    saveState();
    logLine("Connected");
}

// With the defaults (10000 ms wait, 200 ms between checks) this makes about 50 checks, fewer as
// each wg run takes time; the handshake is looked for before the service state, so a handshake
// found just before the limit still counts.
void TunnelKeeper::waitForAnswer(const Tools& found, const std::string& endpoint) {
    const auto limit = std::chrono::steady_clock::now() + settings_.answerWait;
    while (true) {
        if (const auto handshake = latestHandshake(found); handshake && *handshake > 0) {
            setStatus([&](service::Status& status) { status.lastHandshake = *handshake; });
            return;
        }
        ServiceState state = ServiceState::Other;
        try {
            state = host_->serviceState(tunnelServiceName());
        } catch (const SystemError& error) {
            failWith(error, "The tunnel service cannot be read");
        }
        // A service that is gone or stopped fails at once instead of waiting out the limit.
        if (state == ServiceState::Absent || state == ServiceState::Stopped) {
            fail(ErrorKind::Failed, "The tunnel went away while connecting");
        }
        if (std::chrono::steady_clock::now() >= limit) {
            logLine("No handshake within the wait");
            fail(ErrorKind::NoAnswer, "No answer from the server at " + endpoint + " within " +
                                          secondsText(settings_.answerWait));
        }
        // The pause between checks is handshakeCheck.
        Sleep(static_cast<DWORD>(settings_.handshakeCheck.count()));
    }
}

// Answers nothing when wg is missing, cannot run or exits non-zero; otherwise the largest time
// across peers, 0 when no peer has one.
std::optional<std::int64_t> TunnelKeeper::latestHandshake(const Tools& found) {
    if (found.wg.empty()) return std::nullopt;
    ProgramResult shown;
    try {
        shown = runProgram(found.wg, {L"show", settings_.tunnelName, L"latest-handshakes"},
                           settings_.programDeadline);
    } catch (const SystemError& error) {
        logLine(std::string("wg show cannot be run: ") + error.what());
        return std::nullopt;
    }
    if (shown.exitCode != 0) return std::nullopt;
    // One line per peer: "{public key}\t{seconds since the epoch, 0 before any handshake}".
    std::int64_t latest = 0;
    std::istringstream lines(shown.standardOutput);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        std::int64_t seconds = 0;
        bool digits = false;
        // Reads digits after the tab up to the first other character: "key\t42" gives 42, and a
        // line without a tab is skipped.
        for (std::size_t i = tab + 1; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
            // Stops before an overflow: any value at or below this bound still fits seconds * 10 +
            // 9 in an int64.
            if (seconds > (INT64_MAX - 9) / 10) break;
            seconds = seconds * 10 + (line[i] - '0');
            digits = true;
        }
        if (digits && seconds > latest) latest = seconds;
    }
    return latest;
}

void TunnelKeeper::removeTunnelService(const Tools& found) {
    try {
        // Uninstalls only a service that exists; a non-zero exit is just logged, and the wait
        // below decides the outcome.
        if (host_->serviceState(tunnelServiceName()) != ServiceState::Absent) {
            if (found.wireguard.empty()) {
                fail(ErrorKind::Failed,
                     "The tunnel service cannot be removed: WireGuard is not installed");
            }
            const ProgramResult removed =
                runProgram(found.wireguard, {L"/uninstalltunnelservice", settings_.tunnelName},
                           settings_.programDeadline);
            if (removed.exitCode != 0) {
                logLine("wireguard /uninstalltunnelservice failed: exit " +
                        std::to_string(removed.exitCode));
            }
        }
        // A removed service keeps its name until it has stopped; a new one cannot be installed
        // before.
        const auto limit = std::chrono::steady_clock::now() + settings_.removalWait;
        // Polls at the handshakeCheck pace until the service is Absent, or fails after
        // removalWait.
        while (host_->serviceState(tunnelServiceName()) != ServiceState::Absent) {
            if (std::chrono::steady_clock::now() >= limit) {
                fail(ErrorKind::Failed,
                     "The previous tunnel service is still being removed: try again in a moment");
            }
            Sleep(static_cast<DWORD>(settings_.handshakeCheck.count()));
        }
        // The file is removed only once the service is gone, and configPath_ is cleared so it is
        // not removed twice.
        if (!configPath_.empty()) {
            host_->removeProtectedFile(configPath_);
            configPath_.clear();
        }
    } catch (const SystemError& error) {
        // A SystemError from any step becomes Failed; a ServiceFailure from fail passes through
        // unchanged.
        failWith(error, "The tunnel service cannot be removed");
    }
}

// meantUp_ is cleared under the same lock as the check, so from then on a drop engages nothing.
std::vector<service::RuleOutcome> TunnelKeeper::disconnect(const Caller& caller) {
    const OperationTurn turn(operation_);
    {
        const std::lock_guard lock(state_);
        if (!mayActOn(caller)) fail(ErrorKind::NotAuthorized, "The tunnel is another user's");
        meantUp_ = false;
    }
    logLine("Disconnect requested");
    stopWatching();
    const Tools found = tools();
    setStatus([](service::Status& status) { status.state = "disconnecting"; });
    // The rules go before the tunnel does.
    std::vector<service::RuleOutcome> outcomes = deleteRules(found);
    // Runs only if every rule deletion ran, since a failed netsh start throws out of deleteRules.
    removeTunnelService(found);
    {
        const std::lock_guard lock(state_);
        owner_.reset();
    }
    // Back to the default status: disconnected, no kill switch, no interface, no handshake.
    setStatus([](service::Status& status) { status = service::Status{}; });
    saveState();
    return outcomes;
}

// Leaves the tunnel alone; the owner is forgotten only when no tunnel is meant up.
std::vector<service::RuleOutcome> TunnelKeeper::clearKillSwitch(const Caller& caller) {
    const OperationTurn turn(operation_);
    {
        const std::lock_guard lock(state_);
        if (!mayActOn(caller)) fail(ErrorKind::NotAuthorized, "The tunnel is another user's");
    }
    const Tools found = tools();
    std::vector<service::RuleOutcome> outcomes = deleteRules(found);
    {
        const std::lock_guard lock(state_);
        if (!meantUp_) owner_.reset();
    }
    saveState();
    return outcomes;
}

// Held under rules_ so that a drop's rule additions and these deletions do not interleave.
std::vector<service::RuleOutcome> TunnelKeeper::deleteRules(const Tools& found) {
    const std::lock_guard lock(rules_);
    // Block rule first, then one allow rule per address, the order of the returned outcomes.
    std::vector<std::string> names{kBlockRuleName};
    for (const std::string& address : settings_.allowList)
        names.push_back(kAllowRulePrefix + address);
    std::vector<service::RuleOutcome> outcomes;
    for (const std::string& name : names) {
        ProgramResult result;
        try {
            result = runProgram(found.commandShell,
                                {L"/c", found.netsh, L"advfirewall", L"firewall", L"delete",
                                 L"rule", L"name=" + wide(name)},
                                settings_.programDeadline);
        } catch (const SystemError& error) {
            failWith(error, "The firewall rules cannot be changed");
        }
        logLine("Delete " + name + ": exit=" + std::to_string(result.exitCode) +
                " out=" + result.standardOutput + " err=" + result.standardError);
        outcomes.push_back({name, static_cast<std::int32_t>(result.exitCode)});
        // The flag is cleared once the block rule's delete has run, whatever its exit code.
        if (name == kBlockRuleName) {
            setStatus([](service::Status& status) { status.killSwitchEngaged = false; });
        }
    }
    logLine("Kill switch cleared");
    return outcomes;
}

// Runs under rules_; a SystemError from runProgram ends it early and is caught by onDropped.
void TunnelKeeper::engageKillSwitch(const Tools& found) {
    const std::lock_guard lock(rules_);
    // Each allow rule lets outbound traffic of any protocol reach one address; they are all added
    // before the block rule.
    for (const std::string& address : settings_.allowList) {
        runProgram(found.commandShell,
                   {L"/c", found.netsh, L"advfirewall", L"firewall", L"add", L"rule",
                    L"name=" + wide(kAllowRulePrefix + address), L"dir=out", L"action=allow",
                    L"protocol=any", L"remoteip=" + wide(address), L"enable=yes"},
                   settings_.programDeadline);
    }
    // Blocks all other outbound traffic.
    runProgram(found.commandShell,
               {L"/c", found.netsh, L"advfirewall", L"firewall", L"add", L"rule",
                L"name=" + wide(kBlockRuleName), L"dir=out", L"action=block", L"protocol=any",
                L"enable=yes"},
               settings_.programDeadline);
    logLine("Kill switch enabled");
}

// watchMutex_ is taken before state_ here, the same order as in stopWatching.
void TunnelKeeper::startWatching() {
    const std::lock_guard lock(watchMutex_);
    std::uint64_t generation = 0;
    {
        const std::lock_guard stateLock(state_);
        generation = generation_;
    }
    // A manual-reset event, unsignalled; the thread gets its own copy of the handle along with the
    // generation.
    watchCancel_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    watcher_ =
        std::thread([this, generation, cancel = watchCancel_] { watch(generation, cancel); });
}

// Does nothing when no watcher runs.
void TunnelKeeper::stopWatching() {
    const std::lock_guard lock(watchMutex_);
    if (!watcher_.joinable()) return;
    // Wakes the watcher's alertable wait, which returns without calling onDropped.
    SetEvent(watchCancel_);
    // The watcher never waits for an operation, so this ends.
    watcher_.join();
    // Closed only after the join, so the event stays valid for the watcher's wait.
    CloseHandle(watchCancel_);
    watchCancel_ = nullptr;
}

// Opens the service with query rights only; failing to open it is taken as a drop.
void TunnelKeeper::watch(std::uint64_t generation, void* cancel) {
    const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    const ServiceHandle service(
        manager.get()
            ? OpenServiceW(manager.get(), tunnelServiceName().c_str(), SERVICE_QUERY_STATUS)
            : nullptr);
    if (!service.get()) {
        logLine("The tunnel service cannot be followed: error " + std::to_string(GetLastError()));
        onDropped(generation);
        return;
    }
    // One registration gives one notification, so each pass registers again.
    while (true) {
        bool notified = false;
        SERVICE_NOTIFYW notify{};
        notify.dwVersion = SERVICE_NOTIFY_STATUS_CHANGE;
        notify.pfnNotifyCallback = serviceNotified;
        notify.pContext = &notified;
        // Only the states of a drop: a state the service is in already is notified at once, so
        // asking for "running" as well would wake this thread again and again.
        const DWORD registered = NotifyServiceStatusChangeW(
            service.get(),
            SERVICE_NOTIFY_STOPPED | SERVICE_NOTIFY_STOP_PENDING | SERVICE_NOTIFY_DELETE_PENDING,
            &notify);
        // A service already marked for deletion is a drop.
        if (registered == ERROR_SERVICE_MARKED_FOR_DELETE) {
            onDropped(generation);
            return;
        }
        if (registered != ERROR_SUCCESS) {
            logLine("The tunnel service cannot be followed: error " + std::to_string(registered));
            onDropped(generation);
            return;
        }
        // The notification comes as an asynchronous call into this thread while it waits.
        while (!notified) {
            // The alertable wait lets the notification's call run on this thread; the loop then
            // sees notified, and only the cancel event returns without a drop.
            if (WaitForSingleObjectEx(cancel, INFINITE, TRUE) == WAIT_OBJECT_0) return;
        }
        // Any failed notification, a stopped or stopping service, or a pending delete is a drop;
        // other states loop back.
        const DWORD state = notify.ServiceStatus.dwCurrentState;
        if (notify.dwNotificationStatus != ERROR_SUCCESS || state == SERVICE_STOPPED ||
            state == SERVICE_STOP_PENDING ||
            (notify.dwNotificationTriggered & SERVICE_NOTIFY_DELETE_PENDING)) {
            onDropped(generation);
            return;
        }
    }
}

// Called from the watcher thread or from adopt; clearing meantUp_ under the lock lets only one
// call per tunnel go on.
void TunnelKeeper::onDropped(std::uint64_t generation) {
    {
        const std::lock_guard lock(state_);
        // A disconnect or a newer connect has the last word.
        if (!meantUp_ || generation != generation_) return;
        // Cleared before the rules go in, so a later status() stops reading handshakes.
        meantUp_ = false;
    }
    logLine("VPN dropped unexpectedly - enabling kill switch");
    bool engaged = false;
    try {
        // tools() may throw ServiceFailure and runProgram SystemError; both are logged and the
        // status goes out anyway.
        engageKillSwitch(tools());
        engaged = true;
    } catch (const ServiceFailure& failure) {
        logLine("The kill switch cannot be engaged: " + failure.message);
    } catch (const SystemError& error) {
        logLine(std::string("The kill switch cannot be engaged: ") + error.what());
    }
    // One change: a client never sees the drop before the rules are in force.
    setStatus([engaged](service::Status& status) {
        status.state = "disconnected";
        // Stays true if the kill switch was already engaged before this drop.
        status.killSwitchEngaged = status.killSwitchEngaged || engaged;
    });
    // Keeps the owner with up=0, so a later run's adopt knows whose rules these are.
    saveState();
}

}  // namespace norvane::win32
