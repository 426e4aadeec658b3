/*
 * Starts a program with CreateProcessW, collects its standard output and error through two
 * anonymous pipes and returns them with its exit code. commandLine() builds the quoted command
 * line; runProgram() makes the pipes and a NUL input, limits inheritance to those three handles,
 * starts the program, drains each pipe on a thread of its own and waits for the program until the
 * deadline. drain() keeps at most kMostOutputBytes of each stream but goes on reading past that,
 * so the program is never blocked on a full pipe.
 */
#include "helper/windows/program_runner.h"

#include "helper/windows/tunnel_service_host.h"

// windows.h comes before every other Win32 header.
#include <windows.h>

#include "helper/windows/win32_handles.h"

#include <algorithm>

namespace norvane::win32 {
namespace {

SystemError lastFailure(const char* what) {
    const DWORD code = GetLastError();
    return SystemError(code, std::string(what) + ": error " + std::to_string(code));
}

// Reads everything from `pipe` until the writer closes it, keeping the first kMostOutputBytes.
void drain(HANDLE pipe, std::string& into) {
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(pipe, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
        // Once the limit is reached room is 0 and the rest is read and discarded. Example: with
        // 65,530 bytes kept and 4,096 read, room is 6 and only 6 are appended.
        const std::size_t room = kMostOutputBytes - std::min(kMostOutputBytes, into.size());
        into.append(buffer, std::min<std::size_t>(read, room));
    }
}

struct Drain {
    HANDLE pipe;
    std::string* into;
};

DWORD WINAPI drainThread(void* parameter) {
    const auto* job = static_cast<Drain*>(parameter);
    drain(job->pipe, *job->into);
    return 0;
}

}  // namespace

// Example: `a b\` becomes `"a b\\"` (its trailing backslash is doubled before the closing quote),
// and `a\"b` becomes `"a\\\"b"` (one backslash before a quote gives three, then the quote).
std::wstring commandLine(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    std::wstring line;
    auto append = [&line](const std::wstring& argument) {
        if (!line.empty()) line += L' ';
        // A non-empty argument without space, tab or quote goes in as it stands, backslashes
        // included, because they are literal when no quote follows.
        if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
            line += argument;
            return;
        }
        line += L'"';
        std::size_t backslashes = 0;
        for (const wchar_t c : argument) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            // Backslashes count double only before a quote.
            line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
            backslashes = 0;
            line += c;
        }
        line.append(backslashes * 2, L'\\');  // before the closing quote
        line += L'"';
    };
    append(program);
    for (const std::wstring& argument : arguments) append(argument);
    return line;
}

ProgramResult runProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
                         std::chrono::milliseconds deadline) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    KernelHandle outRead, outWrite, errRead, errWrite, nul;
    if (!CreatePipe(outRead.out(), outWrite.out(), &inheritable, 0) ||
        !CreatePipe(errRead.out(), errWrite.out(), &inheritable, 0)) {
        throw lastFailure("Creating a pipe");
    }
    // Only the write ends go to the program; the read ends lose their inheritance and stay with
    // the service.
    SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0);
    nul.reset(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                          OPEN_EXISTING, 0, nullptr));

    // Only the three standard handles are inherited, not every inheritable handle of the service.
    SIZE_T size = 0;
    // The first call only reports the size needed for one attribute; the second fills the list in
    // that storage.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> storage(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage.data());
    HANDLE inherited[] = {nul.get(), outWrite.get(), errWrite.get()};
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size) ||
        !UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof(inherited), nullptr, nullptr)) {
        throw lastFailure("Preparing a program's handles");
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nul.get();
    startup.StartupInfo.hStdOutput = outWrite.get();
    startup.StartupInfo.hStdError = errWrite.get();
    startup.lpAttributeList = attributes;

    std::wstring line = commandLine(program, arguments);
    PROCESS_INFORMATION process{};
    // The full path as application name keeps the search path out; a null environment passes on
    // the service's own, and bInheritHandles TRUE is narrowed by the handle list.
    const BOOL started =
        CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE,
                       CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                       nullptr, nullptr, &startup.StartupInfo, &process);
    DeleteProcThreadAttributeList(attributes);
    if (!started) throw lastFailure("Starting a program");
    const KernelHandle processHandle(process.hProcess);
    CloseHandle(process.hThread);
    // Ours closed, the pipes end when the program (and whatever inherited them) ends.
    outWrite.reset();
    errWrite.reset();

    ProgramResult result;
    Drain errorJob{errRead.get(), &result.standardError};
    Drain outputJob{outRead.get(), &result.standardOutput};
    // Both readers run before the wait on the process begins, since a program that fills a pipe's
    // buffer would otherwise block and never end.
    const KernelHandle errors(CreateThread(nullptr, 0, drainThread, &errorJob, 0, nullptr));
    const KernelHandle output(CreateThread(nullptr, 0, drainThread, &outputJob, 0, nullptr));
    if (!errors.get() || !output.get()) {
        TerminateProcess(processHandle.get(), 1);
        throw lastFailure("Reading a program's output");
    }
    const DWORD waited =
        WaitForSingleObject(processHandle.get(), static_cast<DWORD>(deadline.count()));
    // On timeout the program is terminated with exit code 1, and the unlimited wait then lets it
    // really end before its pipes are read to the end.
    if (waited != WAIT_OBJECT_0) TerminateProcess(processHandle.get(), 1);
    WaitForSingleObject(processHandle.get(), INFINITE);
    // A grandchild that kept the pipes open must not hold the service: cut them after a moment.
    for (HANDLE thread : {errors.get(), output.get()}) {
        if (WaitForSingleObject(thread, 2000) != WAIT_OBJECT_0) {
            // CancelSynchronousIo breaks the thread's blocking ReadFile, so drain() sees a failure
            // and returns.
            CancelSynchronousIo(thread);
            WaitForSingleObject(thread, INFINITE);
        }
    }
    // The timeout is thrown only after both readers have finished, so nothing writes into result
    // once it is gone.
    if (waited != WAIT_OBJECT_0) {
        throw SystemError(ERROR_TIMEOUT, "A program did not end within its time and was ended");
    }
    GetExitCodeProcess(processHandle.get(), &result.exitCode);
    return result;
}

}  // namespace norvane::win32
