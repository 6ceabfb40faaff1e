/*
 * Builds the folder path, and tests for and creates marker files at paths the caller supplies.
 * Existence alone carries the meaning, so the test gives a plain yes or no, while the write
 * returns an error naming the path it failed at.
 */
#include "appdata/app_data.hpp"

#include <fstream>
#include <system_error>

namespace velmora::appdata {

std::optional<std::filesystem::path> app_data_dir(const Folders& folders, std::string_view identifier) {
    auto roaming = folders.roaming_app_data();
    if (!roaming) return std::nullopt;
    return *roaming / std::string(identifier);
}

bool marker_exists(const std::filesystem::path& marker) {
    std::error_code ec;
    // symlink_status: a dangling link still "exists at the path".
    return std::filesystem::symlink_status(marker, ec).type() != std::filesystem::file_type::not_found &&
           !ec;
}

Status write_marker(const std::filesystem::path& marker) {
    std::error_code ec;
    std::filesystem::create_directories(marker.parent_path(), ec);
    if (ec) return fail(marker.parent_path().string() + ": " + ec.message());
    std::ofstream f(marker, std::ios::binary | std::ios::trunc);
    if (!f) return fail(marker.string() + ": cannot be written");
    f << '1';
    // Closing flushes the buffered byte, so a full disk may show only now; the check has to follow
    // it.
    f.close();
    if (!f) return fail(marker.string() + ": cannot be written");
    return {};
}

} // namespace velmora::appdata
