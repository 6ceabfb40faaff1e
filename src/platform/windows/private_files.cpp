#include "platform/windows/private_files.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <windows.h>
#include <sddl.h>

#include "platform/windows/handles.hpp"
#include "platform/windows/text.hpp"

namespace velmora::windows_platform {
namespace {

// The current user's SID as text ("S-1-5-21-…"), from the process token: the
// user, not the token's owner (an elevated administrator's token names the
// Administrators group as owner).
Result<std::wstring> user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return fail(system_message(GetLastError()));
    DWORD size = 0;
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<std::uint8_t> buffer(std::max<DWORD>(size, sizeof(TOKEN_USER)));
    const BOOL read = GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size);
    const DWORD error = GetLastError();
    CloseHandle(token);
    if (!read) return fail(system_message(error));
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text))
        return fail(system_message(GetLastError()));
    LocalPtr<wchar_t> owned(text);
    return std::wstring(text);
}

// 0, or the error of the write that failed.
DWORD write_all(HANDLE file, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return GetLastError();
        if (written == 0) return ERROR_WRITE_FAULT;
        bytes = bytes.subspan(written);
    }
    return 0;
}

} // namespace

Result<LocalPtr<void>> private_security_descriptor(PrivateObject object) {
    auto sid = user_sid();
    if (!sid) return std::unexpected(sid.error());
    const std::wstring inherit = object == PrivateObject::Folder ? L"OICI" : L"";
    const std::wstring sddl = L"D:P(A;" + inherit + L";FA;;;" + *sid + L")(A;" + inherit + L";FR;;;SY)(A;" + inherit +
                              L";FR;;;BA)";
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor, nullptr))
        return fail(system_message(GetLastError()));
    return LocalPtr<void>(descriptor);
}

Result<bool> DaclPrivateFiles::create_folder(const std::filesystem::path& path) {
    auto descriptor = private_security_descriptor(PrivateObject::Folder);
    if (!descriptor) return std::unexpected(descriptor.error());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor->get(), FALSE};
    if (CreateDirectoryW(path.c_str(), &attributes)) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS) return false;
    return fail(system_message(error));
}

Status DaclPrivateFiles::write_new_file(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // An access list of its own, not only the folder's inherited one: the
    // file is as closed wherever it is made. No sharing while it is written.
    auto descriptor = private_security_descriptor(PrivateObject::File);
    if (!descriptor) return std::unexpected(descriptor.error());
    SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor->get(), FALSE};
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(system_message(GetLastError()));
    // The handle is closed on every path below: nothing returns early.
    DWORD error = write_all(file, bytes);
    if (!CloseHandle(file) && error == 0) error = GetLastError();
    if (error == 0) return {};
    DeleteFileW(path.c_str());
    return fail(system_message(error));
}

} // namespace velmora::windows_platform
