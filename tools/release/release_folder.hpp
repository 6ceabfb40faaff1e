// Writing the release's files: the derived configuration and the manifest
// into build folders, the checked release into RELEASE_DIR. Each file goes
// through a temporary name and a rename, so nothing half-written is ever
// there to be served. Blocking; one thread.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace velmora::release {

Status write_file(const std::filesystem::path& path, const std::string& bytes);

// RELEASE_DIR must not exist yet or be empty: a release never mixes with,
// or replaces, files already there.
Status check_release_dir(const std::filesystem::path& release_dir);

// Copies `names` from `stage` into `release_dir` in that order (the
// manifest last, so that a mirror picking files up as they appear never
// sees a manifest whose files are not there yet).
Status publish_files(const std::filesystem::path& stage, const std::vector<std::string>& names,
                     const std::filesystem::path& release_dir);

} // namespace velmora::release
