#include "release_targets.hpp"

namespace velmora::release {

const std::vector<ReleaseTarget>& release_targets() {
    using updater::BuildMark;
    using updater::PackageKind;
    // Releases are built for x86-64 only: the Debian package is made on the
    // build machine (amd64), the Windows shell cross-built for x86-64.
    static const std::vector<ReleaseTarget> targets = {
        {BuildMark::of("windows", "x86_64", "nsis"), Artefact::windows_installer, PackageKind::nsis},
        {BuildMark::of("windows", "x86_64", ""), Artefact::windows_installer, PackageKind::nsis},
        {BuildMark::of("linux", "x86_64", "deb"), Artefact::debian_package, PackageKind::deb},
        {BuildMark::of("linux", "x86_64", ""), Artefact::debian_package, PackageKind::deb},
    };
    return targets;
}

} // namespace velmora::release
