#include "platform/windows/folders.hpp"

#include <string>

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include "platform/windows/handles.hpp"
#include "platform/windows/text.hpp"

namespace velmora::windows_platform {
namespace {

std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    // The path is allocated even when the call fails; it is ours to free.
    const HRESULT hr = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
    CoTaskMemPtr<wchar_t> path(raw);
    if (FAILED(hr) || !path || path.get()[0] == L'\0') return std::nullopt;
    return std::filesystem::path(path.get());
}

} // namespace

std::optional<std::filesystem::path> KnownFolders::roaming_app_data() const {
    return known_folder(FOLDERID_RoamingAppData);
}

std::optional<std::filesystem::path> KnownFolders::local_app_data() const {
    return known_folder(FOLDERID_LocalAppData);
}

Result<std::filesystem::path> KnownFolders::temp_dir() const {
    // The documented maximum is MAX_PATH + 1 characters plus the terminator.
    wchar_t buffer[MAX_PATH + 2] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
    if (n == 0 || n > MAX_PATH + 1) return fail(system_message(n == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER));
    std::wstring path(buffer, n);
    // "C:\Users\x\AppData\Local\Temp\" -> without the separator, except for
    // a drive root, which needs it.
    if (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
    return std::filesystem::path(path);
}

Result<std::filesystem::path> KnownFolders::executable_path() const {
    // Long paths (up to 32,767 characters) exist; GetModuleFileNameW cuts
    // the path to the buffer and says so only through its return value and
    // ERROR_INSUFFICIENT_BUFFER, so the buffer grows until the path fits.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), size);
        if (n == 0) return fail(system_message(GetLastError()));
        if (n < size && GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
            buffer.resize(n);
            return std::filesystem::path(buffer);
        }
        if (buffer.size() >= 32768) return fail(system_message(ERROR_INSUFFICIENT_BUFFER));
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace velmora::windows_platform
