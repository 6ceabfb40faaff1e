/*
 * Writes single files whole and copies a staged release into its target folder. Both writers fill
 * a ".tmp" file beside the final name, so the rename that follows stays on one filesystem.
 * publish_files runs check_release_dir itself before it creates anything, and write and copy
 * failures come back as a Status.
 */
#include "release_folder.hpp"

#include <fstream>
#include <system_error>

namespace velmora::release {

namespace fs = std::filesystem;

Status write_file(const fs::path& path, const std::string& bytes) {
    fs::path tmp = path;
    tmp += ".tmp";
    {
        // A failed open or write leaves the stream failed, so the one test after the flush catches
        // both. The block closes the file before the rename.
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out.flush()) return fail("cannot write " + tmp.string());
    }
    std::error_code error;
    fs::rename(tmp, path, error);
    if (error) {
        fs::remove(tmp, error);
        return fail("cannot write " + path.string());
    }
    return {};
}

Status check_release_dir(const fs::path& release_dir) {
    std::error_code error;
    if (!fs::exists(release_dir, error)) return {};
    if (!fs::is_directory(release_dir, error)) return fail("RELEASE_DIR " + release_dir.string() + " is not a folder");
    if (!fs::is_empty(release_dir, error))
        return fail("RELEASE_DIR " + release_dir.string() +
                    " holds files already: a release is written only into a new or empty folder");
    return {};
}

// Stops at the first failure and leaves the files already copied, so a second run is refused until
// the folder is emptied.
Status publish_files(const fs::path& stage, const std::vector<std::string>& names, const fs::path& release_dir) {
    if (auto ok = check_release_dir(release_dir); !ok) return ok;
    std::error_code error;
    fs::create_directories(release_dir, error);
    if (error) return fail("cannot make RELEASE_DIR " + release_dir.string() + ": " + error.message());
    for (const auto& name : names) {
        fs::create_directories((release_dir / name).parent_path(), error);
        if (error) return fail("cannot make the folder of " + name + " in " + release_dir.string() + ": " + error.message());
        fs::path tmp = release_dir / (name + ".tmp");
        fs::copy_file(stage / name, tmp, fs::copy_options::overwrite_existing, error);
        if (!error) fs::rename(tmp, release_dir / name, error);
        if (error) return fail("cannot copy " + name + " into " + release_dir.string() + ": " + error.message());
    }
    return {};
}

} // namespace velmora::release
