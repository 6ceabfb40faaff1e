// The shells a release serves, and which of its three artefacts each one
// installs: the Windows shell packaged as a Windows Installer package (per
// machine) and as an NSIS installer (per user), the Linux shell packaged as
// a Debian package, and builds of each system without an installer kind,
// which ask for the plain "{target}-{arch}" key. Pure.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "updater/build_mark.hpp"
#include "updater/package_kind.hpp"

namespace velmora::release {

enum class Artefact { windows_package, windows_installer, debian_package };

struct ReleaseTarget {
    updater::BuildMark mark;
    Artefact artefact;
    updater::PackageKind kind;  // what the artefact must be for this shell to install it
    // What would go wrong if the release had no entry of this shell's own
    // and it took the plain key's: empty where nothing would.
    std::string_view without_own_entry;

    // The manifest key this shell tries first: the entry the release lists for it.
    std::string key() const { return mark.target_keys().front(); }
};

// Windows with "msi", Windows with "nsis", Windows unmarked, Linux with
// "deb", Linux unmarked.
const std::vector<ReleaseTarget>& release_targets();

} // namespace velmora::release
