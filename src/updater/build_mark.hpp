// What this build is: the update target, the processor architecture and the
// installer kind it was packaged as. They fill an endpoint's placeholders
// and name the manifest's package entry to take. Pure; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora::updater {

struct BuildMark {
    std::string target;  // "linux", "windows"
    std::string arch;    // "x86_64"
    // "appimage", "deb", "rpm", "msi" or "nsis"; nothing for a build that
    // was not packaged (or whose mark is none of these).
    std::optional<std::string> installer_kind;

    // The mark of a build: `installer_kind` is kept only when recognised.
    static BuildMark of(std::string target, std::string arch, std::string_view installer_kind);

    // {{bundle_type}}: the installer kind, or "unknown".
    std::string bundle_type() const;
    // The manifest's package keys, most precise first:
    // "{target}-{arch}-{kind}" (with a kind only), then "{target}-{arch}".
    std::vector<std::string> target_keys() const;
};

} // namespace velmora::updater
