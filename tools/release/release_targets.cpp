#include "release_targets.hpp"

namespace velmora::release {

const std::vector<ReleaseTarget>& release_targets() {
    using updater::BuildMark;
    using updater::PackageKind;
    // Releases are built for x86-64 only: the Debian package is made on the
    // build machine (amd64), the Windows shell cross-built for x86-64.
    static const std::vector<ReleaseTarget> targets = {
        // The plain key names the per-user installer: a per-machine shell
        // that took it would install a second copy beside itself.
        {BuildMark::of("windows", "x86_64", "msi"), Artefact::windows_package, PackageKind::msi,
         "it would install the per-user NSIS copy beside the per-machine one: two copies"},
        {BuildMark::of("windows", "x86_64", "nsis"), Artefact::windows_installer, PackageKind::nsis, {}},
        {BuildMark::of("windows", "x86_64", ""), Artefact::windows_installer, PackageKind::nsis, {}},
        {BuildMark::of("linux", "x86_64", "deb"), Artefact::debian_package, PackageKind::deb, {}},
        {BuildMark::of("linux", "x86_64", ""), Artefact::debian_package, PackageKind::deb, {}},
    };
    return targets;
}

} // namespace velmora::release
