#include "downtime/provisioning.hpp"

#include <filesystem>
#include <optional>
#include <system_error>

#include "appdata/app_data.hpp"
#include "core/diagnostics.hpp"
#include "downtime/texts.hpp"

namespace velmora::downtime {

namespace fs = std::filesystem;

namespace {

std::optional<fs::path> marker_path(const Folders& folders, std::string_view identifier) {
    auto dir = appdata::app_data_dir(folders, identifier);
    if (!dir) return std::nullopt;
    return *dir / std::string(appdata::kDowntimeMarker);
}

std::unexpected<Error> fail_logged(std::string_view text, const std::string& cause) {
    log_record(LogLevel::Error, std::string(text) + ": " + cause);
    return fail(std::string(text));
}

} // namespace

bool is_provisioned(const Folders& folders, std::string_view identifier) {
    auto marker = marker_path(folders, identifier);
    if (!marker) return false;
    // The target's metadata, links followed: unlike appdata::marker_exists, a
    // link that leads nowhere is no flag here.
    std::error_code ec;
    fs::file_status status = fs::status(*marker, ec);
    return !ec && fs::exists(status);
}

Status set_provisioned(const Folders& folders, std::string_view identifier, bool provisioned) {
    auto marker = marker_path(folders, identifier);
    if (!marker) return fail(std::string(kAppDataUnavailable));

    if (provisioned) {
        if (auto written = appdata::write_marker(*marker); !written)
            return fail_logged(kCouldNotWriteMarker, written.error().message);
        return {};
    }

    // A file deletion, as on Windows: std::filesystem::remove would also take
    // away an empty directory standing at the marker's path, which must
    // instead fail and stay.
    std::error_code ec;
    fs::file_status status = fs::symlink_status(*marker, ec);
    if (status.type() == fs::file_type::not_found) return {};
    if (ec) return fail_logged(kCouldNotRemoveMarker, ec.message());
    if (status.type() == fs::file_type::directory)
        return fail_logged(kCouldNotRemoveMarker, marker->string() + " is a directory");
    fs::remove(*marker, ec);
    if (ec) return fail_logged(kCouldNotRemoveMarker, ec.message());
    return {};
}

} // namespace velmora::downtime
