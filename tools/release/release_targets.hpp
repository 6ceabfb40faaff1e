// The shells a release serves, and which of its two artefacts each one
// installs: the Windows shell packaged as an NSIS installer and the Linux
// shell packaged as a Debian package, and builds of each without an
// installer kind, which ask for the plain "{target}-{arch}" key. Pure.
#pragma once

#include <string>
#include <vector>

#include "updater/build_mark.hpp"
#include "updater/package_kind.hpp"

namespace velmora::release {

enum class Artefact { windows_installer, debian_package };

struct ReleaseTarget {
    updater::BuildMark mark;
    Artefact artefact;
    updater::PackageKind kind;  // what the artefact must be for this shell to install it

    // The manifest key this shell tries first: the entry the release lists for it.
    std::string key() const { return mark.target_keys().front(); }
};

// Windows with "nsis", Windows unmarked, Linux with "deb", Linux unmarked.
const std::vector<ReleaseTarget>& release_targets();

} // namespace velmora::release
