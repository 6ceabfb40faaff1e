// Unpacking an update archive into the installer folder with libzip, refusing
// every entry that could write outside it or expand without bound. Pure
// (files through the standard library); the update thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

#include "core/error.hpp"

namespace velmora::updater {

struct ZipLimits {
    std::uint64_t max_total_bytes = std::uint64_t{2} << 30;  // expanded, all entries
    std::size_t max_entries = 10000;
};

// Extracts every entry of `archive` under `dir`. Refuses, before writing
// anything, an archive with an entry whose name is absolute, has a drive
// letter, a backslash or a ".." part; a symbolic link; more entries or
// more expanded bytes than the limits. An entry that expands beyond the size
// its header declares is refused while writing. On any error what was
// written stays for the caller, who removes the whole folder.
Status extract_zip(std::span<const std::uint8_t> archive, const std::filesystem::path& dir,
                   const ZipLimits& limits = {});

} // namespace velmora::updater
