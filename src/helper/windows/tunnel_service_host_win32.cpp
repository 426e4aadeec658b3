// The Win32 side of the tunnel service component. No Qt here.
#include "helper/windows/tunnel_service_host.h"

// windows.h comes before every other Win32 header.
#include <windows.h>

#include "helper/windows/win32_handles.h"

#include <aclapi.h>
#include <knownfolders.h>
#include <sddl.h>
#include <shlobj.h>

#include <utility>
#include <vector>

namespace norvane::win32 {
namespace {

// SYSTEM and Administrators only, owned by Administrators, nothing inherited from the parent.
constexpr wchar_t kDirectorySddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";
// Given to each file that writeProtectedFile creates with CREATE_NEW, so a new file takes this
// security rather than anything an earlier file had.
constexpr wchar_t kFileSddl[] = L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)";
// Both folders are appended to the ProgramData folder. protectedDirectory secures the client
// folder first and then the tunnel folder inside it.
constexpr wchar_t kClientDirectory[] = L"\\Norvane";
constexpr wchar_t kTunnelDirectory[] = L"\\Norvane\\Tunnel";

// Converts in two calls: the first, with a null buffer, learns the UTF-8 byte count, and the
// second fills a string of exactly that size. Empty input returns an empty string without calling
// the system.
std::string utf8(const std::wstring& text) {
    if (text.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string result(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size,
                        nullptr, nullptr);
    return result;
}

// Asks the system to allocate and fill the message for a Win32 code, falling back to "error
// <code>" when it has none. Trailing CR, LF and spaces are trimmed, so "Access is denied.\r\n"
// becomes "Access is denied.".
std::string systemMessage(DWORD code) {
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = length ? std::wstring(buffer, length) : L"error " + std::to_wstring(code);
    // FORMAT_MESSAGE_ALLOCATE_BUFFER made the system allocate the buffer, so it is released with
    // LocalFree.
    if (buffer) LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    return utf8(text);
}

// Builds the error but does not throw it; callers write "throw failure(...)". The text is the
// step, a colon and the system message, e.g. "Creating a directory: Access is denied." for code 5.
SystemError failure(DWORD code, const char* what) {
    return SystemError(code, std::string(what) + ": " + systemMessage(code));
}
// GetLastError is only meaningful right after the failing call, so callers use this immediately,
// before any other Win32 call.
SystemError lastFailure(const char* what) { return failure(GetLastError(), what); }

// Owns a security descriptor parsed from an SDDL string and frees it with LocalFree on
// destruction. Copying is deleted so the descriptor is freed exactly once.
class SecurityDescriptor {
public:
    explicit SecurityDescriptor(const wchar_t* sddl) {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                  &descriptor_, nullptr)) {
            throw lastFailure("Building a security descriptor");
        }
    }
    ~SecurityDescriptor() { LocalFree(descriptor_); }
    SecurityDescriptor(const SecurityDescriptor&) = delete;
    SecurityDescriptor& operator=(const SecurityDescriptor&) = delete;
    // The returned attributes point into descriptor_ and are valid only while this object lives.
    // bInheritHandle FALSE keeps created handles from passing to child processes.
    SECURITY_ATTRIBUTES attributes() const {
        return SECURITY_ATTRIBUTES{sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
    }
    PSECURITY_DESCRIPTOR get() const { return descriptor_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
};

// The system's string is freed with CoTaskMemFree whether or not the lookup succeeded. An empty
// result, including a failed lookup, throws with the HRESULT as the code.
std::wstring knownFolder(REFKNOWNFOLDERID folder) {
    PWSTR path = nullptr;
    const HRESULT result = SHGetKnownFolderPath(folder, KF_FLAG_DEFAULT, nullptr, &path);
    std::wstring text = SUCCEEDED(result) ? std::wstring(path) : std::wstring();
    CoTaskMemFree(path);
    if (text.empty()) throw failure(static_cast<DWORD>(result), "Finding a system folder");
    return text;
}

// Creates `path` protected, or makes an existing directory protected (somebody else may have
// made it first). A directory that is a link to somewhere else is refused.
void ensureProtectedDirectory(const std::wstring& path) {
    // One descriptor serves two cases: creation attributes for a new directory, or the source of
    // owner and DACL when an existing directory must be re-secured.
    const SecurityDescriptor descriptor(kDirectorySddl);
    SECURITY_ATTRIBUTES attributes = descriptor.attributes();
    if (CreateDirectoryW(path.c_str(), &attributes)) return;
    if (GetLastError() != ERROR_ALREADY_EXISTS) throw lastFailure("Creating a directory");
    const DWORD found = GetFileAttributesW(path.c_str());
    if (found == INVALID_FILE_ATTRIBUTES) throw lastFailure("Reading a directory");
    // A file in the directory's place, or a junction or symbolic link, is refused before any
    // security is changed on it.
    if (!(found & FILE_ATTRIBUTE_DIRECTORY) || (found & FILE_ATTRIBUTE_REPARSE_POINT)) {
        throw failure(ERROR_BAD_PATHNAME, "The protected directory is not a plain directory");
    }
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL dacl = nullptr;
    PSID owner = nullptr;
    // Takes the owner and DACL back out of the parsed descriptor.
    // PROTECTED_DACL_SECURITY_INFORMATION below stops the parent's entries from being inherited.
    GetSecurityDescriptorDacl(descriptor.get(), &present, &dacl, &defaulted);
    GetSecurityDescriptorOwner(descriptor.get(), &owner, &defaulted);
    // SetNamedSecurityInfoW takes a non-const path, so a copy is passed.
    std::wstring mutablePath = path;
    const DWORD result =
        SetNamedSecurityInfoW(mutablePath.data(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                  PROTECTED_DACL_SECURITY_INFORMATION,
                              owner, nullptr, dacl, nullptr);
    if (result != ERROR_SUCCESS) throw failure(result, "Protecting a directory");
}

class SystemTunnelServiceHost : public TunnelServiceHost {
public:
    // Reads TokenElevation from this process's own token. Once opened, the token is closed by
    // KernelHandle on every path, including the throw.
    bool elevated() override {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
            throw lastFailure("Reading the process token");
        }
        const KernelHandle owned(token);
        TOKEN_ELEVATION elevation{};
        DWORD size = 0;
        if (!GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size)) {
            throw lastFailure("Reading the process token");
        }
        return elevation.TokenIsElevated != 0;
    }

    ServiceState serviceState(const std::wstring& serviceName) override {
        // Connect rights suffice for the manager, and the service is opened for status queries
        // only.
        const ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        if (!manager.get()) throw lastFailure("Opening the Service Control Manager");
        const ServiceHandle service(
            OpenServiceW(manager.get(), serviceName.c_str(), SERVICE_QUERY_STATUS));
        if (!service.get()) {
            const DWORD code = GetLastError();
            if (code == ERROR_SERVICE_DOES_NOT_EXIST) return ServiceState::Absent;
            // Deleted but not gone yet: it goes once it has stopped and its last handle closes.
            if (code == ERROR_SERVICE_MARKED_FOR_DELETE) return ServiceState::StopPending;
            throw failure(code, "Opening the tunnel service");
        }
        SERVICE_STATUS status{};
        if (!QueryServiceStatus(service.get(), &status)) {
            throw lastFailure("Querying the tunnel service");
        }
        // Any state other than these four, such as paused or a pause or continue pending, becomes
        // Other.
        switch (status.dwCurrentState) {
            case SERVICE_STOPPED:
                return ServiceState::Stopped;
            case SERVICE_START_PENDING:
                return ServiceState::StartPending;
            case SERVICE_RUNNING:
                return ServiceState::Running;
            case SERVICE_STOP_PENDING:
                return ServiceState::StopPending;
            default:
                return ServiceState::Other;
        }
    }

    // Checks only that something other than a directory exists under Program Files. An absent path
    // or a directory of that name gives an empty string.
    std::wstring wireguardProgram() override {
        const std::wstring path =
            knownFolder(FOLDERID_ProgramFiles) + L"\\WireGuard\\wireguard.exe";
        const DWORD found = GetFileAttributesW(path.c_str());
        if (found == INVALID_FILE_ATTRIBUTES || (found & FILE_ATTRIBUTE_DIRECTORY)) return {};
        return path;
    }

    std::wstring systemDirectory() override {
        // GetSystemDirectoryW returns the copied length without the terminator, or the size it
        // needs when the buffer is too small. A result of at least the buffer size therefore means
        // it did not fit and is treated like zero.
        std::vector<wchar_t> buffer(MAX_PATH + 1);
        const UINT length = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
        if (length == 0 || length >= buffer.size())
            throw lastFailure("Finding the system directory");
        return std::wstring(buffer.data(), length);
    }

    // Both readProtectedFile and writeProtectedFile call this, so every access first creates or
    // re-secures both directory levels.
    std::wstring protectedDirectory() override {
        const std::wstring data = knownFolder(FOLDERID_ProgramData);
        ensureProtectedDirectory(data + kClientDirectory);
        ensureProtectedDirectory(data + kTunnelDirectory);
        return data + kTunnelDirectory;
    }

    std::wstring writeProtectedFile(const std::wstring& fileName,
                                    const std::string& bytes) override {
        const std::wstring path = protectedDirectory() + L"\\" + fileName;
        // A replaced file would keep its old security: remove it and create a new one.
        removeProtectedFile(path);
        const SecurityDescriptor descriptor(kFileSddl);
        SECURITY_ATTRIBUTES attributes = descriptor.attributes();
        // Share mode 0 with CREATE_NEW: if something appears at the path after the removal,
        // creation fails rather than opening it.
        const KernelHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW,
                                            FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file.valid()) throw lastFailure("Creating the tunnel configuration");
        size_t written = 0;
        // WriteFile may write fewer bytes than asked, so the loop continues from the running
        // count.
        while (written < bytes.size()) {
            DWORD chunk = 0;
            const DWORD wanted = static_cast<DWORD>(bytes.size() - written);
            if (!WriteFile(file.get(), bytes.data() + written, wanted, &chunk, nullptr)) {
                // The error is built before DeleteFileW so the captured code is the write's, not
                // the deletion's; the partial file is then removed.
                const SystemError error = lastFailure("Writing the tunnel configuration");
                DeleteFileW(path.c_str());
                throw error;
            }
            written += chunk;
        }
        FlushFileBuffers(file.get());
        return path;
    }

    // Every failure to open, query or read returns nothing instead of throwing. Directories,
    // reparse points, files of 4 GiB or more (non-zero high size word) and files larger than
    // mostBytes are refused; e.g. with mostBytes 65536, a 70000-byte file returns nothing.
    std::optional<std::string> readProtectedFile(const std::wstring& fileName,
                                                 std::size_t mostBytes) override {
        const std::wstring path = protectedDirectory() + L"\\" + fileName;
        // A link in the file's place is not followed.
        const KernelHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
        if (!file.valid()) return std::nullopt;
        BY_HANDLE_FILE_INFORMATION information{};
        if (!GetFileInformationByHandle(file.get(), &information) ||
            (information.dwFileAttributes &
             (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) ||
            information.nFileSizeHigh != 0 || information.nFileSizeLow > mostBytes) {
            return std::nullopt;
        }
        std::string bytes(information.nFileSizeLow, '\0');
        DWORD read = 0;
        if (!ReadFile(file.get(), bytes.data(), DWORD(bytes.size()), &read, nullptr)) {
            return std::nullopt;
        }
        // The string is cut to the number of bytes actually read.
        bytes.resize(read);
        return bytes;
    }

    // Takes the full path that writeProtectedFile returned. Both not-found codes count as already
    // removed; any other failure throws.
    void removeProtectedFile(const std::wstring& path) override {
        if (DeleteFileW(path.c_str())) return;
        const DWORD code = GetLastError();
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return;
        throw failure(code, "Removing the tunnel configuration");
    }
};

}  // namespace

// The caller owns the returned host.
std::unique_ptr<TunnelServiceHost> makeSystemTunnelServiceHost() {
    return std::make_unique<SystemTunnelServiceHost>();
}

}  // namespace norvane::win32
