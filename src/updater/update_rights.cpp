/*
 * Decides whether an update waits for the administrator, and words the line reporting it.
 */
#include "updater/update_rights.hpp"

#include "updater/update_texts.hpp"

namespace velmora::updater {

bool update_left_to_administrator(const BuildMark& mark, const Elevation& elevation) {
    // Case-sensitive: an empty or other mark gives false.
    return mark.installer_kind == "msi" && !elevation.can_elevate();
}

std::string left_to_administrator_line(const std::string& version) {
    // Converted because std::string's operator+ takes no string_view before C++26.
    return std::string(kLeftToAdministratorBefore) + version + std::string(kLeftToAdministratorAfter);
}

} // namespace velmora::updater
