#pragma once

// Runs a program of the system by its full path, never through the search path, and answers its
// exit code and outputs. Free of Qt.

#include <chrono>
#include <string>
#include <vector>

namespace norvane::win32 {

struct ProgramResult {
    unsigned long exitCode = 0;
    std::string standardOutput;  // as the program wrote them, at most kMostOutputBytes each
    std::string standardError;
};

// The command line of `program` and `arguments` by the usual Windows rules: an argument is put
// in double quotes when it is empty or holds a space, a tab or a double quote, with the
// backslashes before a quote doubled.
std::wstring commandLine(const std::wstring& program, const std::vector<std::wstring>& arguments);

// Runs `program` (a full path) with `arguments`, with no console window, standard input closed
// and the service's environment. A program still running at `deadline` is ended and the run
// fails. Throws SystemError when the program cannot be started or waited for.
ProgramResult runProgram(const std::wstring& program, const std::vector<std::wstring>& arguments,
                         std::chrono::milliseconds deadline);

inline constexpr std::size_t kMostOutputBytes = 64 * 1024;

}  // namespace norvane::win32
