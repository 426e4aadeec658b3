#pragma once

#include <string>

// The system's Data Protection API in the current user's scope, kept free of Qt. Bytes travel
// in std::string; on failure the functions answer false and put the system's message in `error`.
namespace norvane::win32 {

// Seals `plain` so that only this user account on this machine can open it.
bool protectForUser(const std::string& plain, std::string& sealed, std::string& error);

// Opens what protectForUser sealed for this user. False for anything else: other users' data,
// altered data, or bytes that were never sealed.
bool unprotectForUser(const std::string& sealed, std::string& plain, std::string& error);

}  // namespace norvane::win32
