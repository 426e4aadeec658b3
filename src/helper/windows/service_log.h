#pragma once

// The service's one way of logging: a line with the time in front, appended to the log file
// given at start (in the protected folder, readable by SYSTEM and Administrators only) and sent
// to the debugger. No configuration text, key or caller-supplied text is ever logged.

#include <string>
#include <string_view>

namespace norvane::win32 {

void openServiceLog(const std::wstring& path);
void logLine(std::string_view line);

}  // namespace norvane::win32
