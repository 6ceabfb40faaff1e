#include "platform/windows/diagnostic_log.hpp"

#include <windows.h>

#include "platform/windows/private_files.hpp"
#include "platform/windows/text.hpp"

namespace velmora::windows_platform {
namespace {

constexpr const wchar_t* kLogName = L"velmora.log";
constexpr const wchar_t* kPreviousLogName = L"velmora.log.1";

} // namespace

std::unique_ptr<PrivateLogFile> PrivateLogFile::for_identifier(const Folders& folders, const std::string& identifier) {
    auto local = folders.local_app_data();
    if (!local) return nullptr;
    auto name = to_wide(identifier);
    if (!name) return nullptr;
    return std::make_unique<PrivateLogFile>(*local / *name / L"logs");
}

PrivateLogFile::PrivateLogFile(std::filesystem::path folder) : folder_(std::move(folder)), path_(folder_ / kLogName) {}

Result<std::uint64_t> PrivateLogFile::size() {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExW(path_.c_str(), GetFileExInfoStandard, &data)) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return std::uint64_t{0};
        return fail(system_message(error));
    }
    return (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

Status PrivateLogFile::append(std::string_view text) {
    // The identifier's folder is the web view's too; only the log's own
    // folder is made the user's alone. Every line comes here: the access
    // list (the user's SID from the process token) is built only when the
    // folder is missing, at the first line or after it was removed.
    const DWORD folder_attributes = GetFileAttributesW(folder_.c_str());
    DaclPrivateFiles private_files;
    if (folder_attributes == INVALID_FILE_ATTRIBUTES || !(folder_attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        if (!CreateDirectoryW(folder_.parent_path().c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            return fail(system_message(GetLastError()));
        if (auto made = private_files.create_folder(folder_); !made) return std::unexpected(made.error());
    }
    // A new file gets the user's access list of its own: not every system
    // hands the folder's down to it. One that exists is left as it is.
    if (auto size_now = size(); size_now && *size_now == 0) (void)private_files.write_new_file(path_, {});
    HANDLE file = CreateFileW(path_.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(system_message(GetLastError()));
    DWORD error = 0;
    while (!text.empty()) {
        DWORD written = 0;
        if (!WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr)) {
            error = GetLastError();
            break;
        }
        if (written == 0) {
            error = ERROR_WRITE_FAULT;
            break;
        }
        text.remove_prefix(written);
    }
    if (!CloseHandle(file) && error == 0) error = GetLastError();
    if (error != 0) return fail(system_message(error));
    return {};
}

Status PrivateLogFile::rotate() {
    const std::filesystem::path previous = folder_ / kPreviousLogName;
    if (MoveFileExW(path_.c_str(), previous.c_str(), MOVEFILE_REPLACE_EXISTING)) return {};
    // A viewer that holds the file open without letting it be renamed (as
    // most do) would stop the turn-over for as long as it is open: the
    // content is copied instead, and the file emptied in place.
    const DWORD error = GetLastError();
    if (error != ERROR_SHARING_VIOLATION && error != ERROR_ACCESS_DENIED) return fail(system_message(error));
    if (!CopyFileW(path_.c_str(), previous.c_str(), FALSE)) return fail(system_message(GetLastError()));
    HANDLE file = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return fail(system_message(GetLastError()));
    CloseHandle(file);
    return {};
}

} // namespace velmora::windows_platform
