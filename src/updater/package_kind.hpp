// What an update package is, from its first bytes. Pure; any thread.
#pragma once

#include <cstdint>
#include <span>

#include "core/error.hpp"

namespace velmora::updater {

enum class PackageKind {
    zip,   // PK\3\4, PK\5\6, PK\7\8, or PK00PK\3\4 (a spanned archive's mark)
    nsis,  // a Windows executable ("MZ")
    msi,   // a Windows Installer package (compound file)
    deb,   // a Debian package: an ar archive whose first member is debian-binary
};

// Fails with "invalid updater binary format" for anything else, and for
// fewer than 2 bytes.
Result<PackageKind> package_kind(std::span<const std::uint8_t> bytes);

} // namespace velmora::updater
