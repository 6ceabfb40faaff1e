/*
 * Reduces the packaging kind to a known one or nothing, from which the bundle type and the package
 * keys are derived.
 */
#include "updater/build_mark.hpp"

#include <array>
#include <string_view>

namespace velmora::updater {

BuildMark BuildMark::of(std::string target, std::string arch, std::string_view installer_kind) {
    static constexpr std::array<std::string_view, 5> kKinds = {"appimage", "deb", "rpm", "msi", "nsis"};
    BuildMark mark{std::move(target), std::move(arch), std::nullopt};
    // The match is exact, case included. Any other text leaves nullopt, so bundle_type() gives
    // "unknown" and target_keys() only the key without a kind.
    for (auto kind : kKinds)
        if (kind == installer_kind) mark.installer_kind = std::string(kind);
    return mark;
}

std::string BuildMark::bundle_type() const { return installer_kind.value_or("unknown"); }

std::vector<std::string> BuildMark::target_keys() const {
    std::vector<std::string> keys;
    if (installer_kind) keys.push_back(target + "-" + arch + "-" + *installer_kind);
    keys.push_back(target + "-" + arch);
    return keys;
}

} // namespace velmora::updater
