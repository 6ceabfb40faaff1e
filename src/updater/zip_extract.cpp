/*
 * Takes a ZIP held in memory through two passes over its entries. The first pass reads only
 * metadata, tests names, types and declared sizes, and collects what passed in a list; the second
 * creates folders and copies file data from that list alone. The second pass relies on the first:
 * the paths it builds are confined by the name test, and the copy loop holds each entry to the
 * size that was counted towards the total. Failures return at once, with the libzip handles
 * released by their owners.
 */
#include "updater/zip_extract.hpp"

#include <fstream>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include <zip.h>

namespace velmora::updater {
namespace {

// The file-type bits of a Unix mode, as ZIP's external attributes carry
// them in their upper 16 bits (the values every Unix uses).
constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kSymbolicLink = 0120000;

// Owns the archive handle. Discarding closes it without writing anything back, which suits an
// archive that is only read.
struct ZipClose {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Copies the text into a string, because the original belongs to `error` and must not be used
// after zip_error_fini.
std::string zip_message(zip_error_t* error) { return zip_error_strerror(error); }

// Why `name` may not be written under the folder; nothing when it may.
std::optional<std::string> refused_name(std::string_view name) {
    // Later code counts on this test: front() here and back() in extract_zip are undefined on an
    // empty string.
    if (name.empty()) return "an entry has no name";
    if (name.find('\\') != std::string_view::npos) return "the entry \"" + std::string(name) + "\" holds a backslash";
    if (name.front() == '/') return "the entry \"" + std::string(name) + "\" is an absolute path";
    // A colon is refused anywhere in the name, so "C:x" and "a.txt:b" both fail, and so does a
    // harmless "10:30.log".
    if (name.find(':') != std::string_view::npos)
        return "the entry \"" + std::string(name) + "\" names a drive or stream";
    std::string_view rest = name;
    // Compares whole parts between slashes: "a/../b" yields "a", then ".." and is refused, while
    // "a..b" is one part and passes. A trailing slash leaves `rest` empty and ends the loop.
    while (!rest.empty()) {
        auto slash = rest.find('/');
        if (rest.substr(0, slash) == "..") return "the entry \"" + std::string(name) + "\" leads out of the folder";
        if (slash == std::string_view::npos) break;
        rest.remove_prefix(slash + 1);
    }
    return std::nullopt;
}

} // namespace

Status extract_zip(std::span<const std::uint8_t> archive, const std::filesystem::path& dir, const ZipLimits& limits) {
    zip_error_t error;
    zip_error_init(&error);
    // The 0 leaves the buffer with the caller: libzip reads from `archive` in place, so it must
    // stay alive until `zip` is gone.
    zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
    if (!source) {
        std::string m = zip_message(&error);
        zip_error_fini(&error);
        return fail("the update archive cannot be read: " + m);
    }
    std::unique_ptr<zip_t, ZipClose> zip(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!zip) {
        // A successful open hands the source to the archive handle; after a failed one it is still
        // ours to free.
        zip_source_free(source);
        std::string m = zip_message(&error);
        zip_error_fini(&error);
        return fail("the update archive cannot be read: " + m);
    }
    zip_error_fini(&error);

    const zip_int64_t count = zip_get_num_entries(zip.get(), 0);
    if (count < 0 || static_cast<std::uint64_t>(count) > limits.max_entries)
        return fail("the update archive has more than " + std::to_string(limits.max_entries) + " entries");

    // Everything is judged before the first byte is written.
    struct Entry {
        zip_uint64_t index;
        std::string name;
        std::uint64_t size;
        bool directory;
    };
    std::vector<Entry> entries;
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        zip_stat_t st;
        zip_stat_init(&st);
        // The raw flag returns the name as stored, without conversion, so the bytes tested are the
        // ones later used for the path.
        if (zip_stat_index(zip.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW, &st) != 0 ||
            !(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
            return fail("the update archive cannot be read: " + std::string(zip_strerror(zip.get())));
        std::string name = st.name;
        if (auto why = refused_name(name)) return fail("the update archive is refused: " + *why);
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        // The upper 16 bits are a Unix mode only when the entry says it was made on Unix. Mode
        // 0120777 masks to 0120000, a link; 0100644 masks to 0100000 and passes.
        if (zip_file_get_external_attributes(zip.get(), static_cast<zip_uint64_t>(i), 0, &opsys, &attributes) == 0 &&
            opsys == ZIP_OPSYS_UNIX && ((attributes >> 16) & kTypeMask) == kSymbolicLink)
            return fail("the update archive is refused: the entry \"" + name + "\" is a symbolic link");
        total += st.size;
        // The single size is tested too because the sum can wrap: 10 plus 2^64 - 5 gives 5, which
        // would pass alone.
        if (st.size > limits.max_total_bytes || total > limits.max_total_bytes)
            return fail("the update archive is refused: it expands to more than " +
                        std::to_string(limits.max_total_bytes) + " bytes");
        entries.push_back({static_cast<zip_uint64_t>(i), name, st.size, name.back() == '/'});
    }

    std::vector<char> buffer(1 << 20);
    for (const auto& e : entries) {
        // Joining an absolute path would replace `dir` altogether; relative_path() drops any root
        // first.
        const auto target = dir / std::filesystem::path(e.name).relative_path();
        std::error_code ec;
        if (e.directory) {
            std::filesystem::create_directories(target, ec);
            if (ec) return fail("cannot create " + target.string() + ": " + ec.message());
            continue;
        }
        // An archive need not list its folders, or may list them after their files; a folder that
        // already exists is no error.
        std::filesystem::create_directories(target.parent_path(), ec);
        if (ec) return fail("cannot create " + target.parent_path().string() + ": " + ec.message());
        // Two entries of one name would have the second overwrite the first.
        if (std::filesystem::exists(target, ec))
            return fail("the update archive is refused: the entry \"" + e.name + "\" appears twice");
        std::unique_ptr<zip_file_t, ZipFileClose> in(zip_fopen_index(zip.get(), e.index, 0));
        if (!in) return fail("the update archive cannot be read: " + std::string(zip_strerror(zip.get())));
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        if (!out) return fail("cannot write " + target.string());
        std::uint64_t written = 0;
        for (;;) {
            zip_int64_t n = zip_fread(in.get(), buffer.data(), buffer.size());
            if (n < 0)
                return fail("the update archive cannot be read: " + std::string(zip_file_strerror(in.get())));
            if (n == 0) break;
            written += static_cast<std::uint64_t>(n);
            // Tested before the write, so a file on disk never grows past its declared size, and
            // all of them together stay within the total limit.
            if (written > e.size)
                return fail("the update archive is refused: the entry \"" + e.name +
                            "\" expands beyond its declared size");
            out.write(buffer.data(), n);
            if (!out) return fail("cannot write " + target.string());
        }
        // Closing flushes what is still buffered, so a full disk may show only here; the
        // destructor would hide that failure.
        out.close();
        if (!out) return fail("cannot write " + target.string());
    }
    return {};
}

} // namespace velmora::updater
