// Update archives as a download may deliver them: the package kind from the
// first bytes, and the extraction into a fresh folder, which must never put
// anything beside that folder, a symbolic link in it, or more bytes than the
// limit.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <span>
#include <string>
#include <system_error>

#include "updater/package_kind.hpp"
#include "updater/zip_extract.hpp"

#include "require.hpp"

namespace {

namespace fs = std::filesystem;
using namespace velmora::updater;

using velmora::fuzzing::require;

// Small, so that one input writes little and runs fast.
constexpr ZipLimits kLimits{.max_total_bytes = 256 * 1024, .max_entries = 64};

// A fresh folder under the temporary folder; the archive is extracted into
// <folder>/out, so that the folder shows anything written beside it.
fs::path fresh_folder() {
    std::string pattern = (fs::temp_directory_path() / "velmora-zip-fuzz-XXXXXX").string();
    require(mkdtemp(pattern.data()) != nullptr);
    return pattern;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    (void)package_kind(bytes);

    const fs::path run = fresh_folder();
    const fs::path out = run / "out";
    std::error_code ec;
    fs::create_directory(out, ec);
    require(!ec);

    const bool extracted = extract_zip(bytes, out, kLimits).has_value();

    // Whether it succeeded or not, nothing lands beside the folder.
    for (const auto& entry : fs::directory_iterator(run)) require(entry.path() == out);
    if (extracted) {
        std::uintmax_t total = 0;
        for (const auto& entry : fs::recursive_directory_iterator(out)) {
            require(!entry.is_symlink());
            if (entry.is_regular_file()) total += entry.file_size();
        }
        require(total <= kLimits.max_total_bytes);
    }
    // Removed after every input; an input that crashes leaves its folder.
    fs::remove_all(run, ec);
    require(!ec);
    return 0;
}
