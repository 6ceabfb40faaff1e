/*
 * Classifies a package by comparing its opening bytes with fixed marks; the first match decides,
 * the rest of the package is not examined, and no match is an error.
 */
#include "updater/package_kind.hpp"

#include <algorithm>
#include <string_view>

#include "updater/update_texts.hpp"

namespace velmora::updater {
namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic) {
    // The size test comes first so that std::equal can't read past a short buffer. The cast
    // matters where char is signed: '\xD0' would otherwise be negative and never equal the byte
    // 208.
    return bytes.size() >= magic.size() &&
           std::equal(magic.begin(), magic.end(), bytes.begin(),
                      [](char m, std::uint8_t b) { return static_cast<std::uint8_t>(m) == b; });
}

// "!<arch>\n", then the first member's 16-byte name field: "debian-binary"
// padded with spaces (GNU ar may end it with '/').
bool is_debian_package(std::span<const std::uint8_t> bytes) {
    using namespace std::string_view_literals;
    // The name field ends at byte 24, so the length must be known before the view below is made.
    if (!starts_with(bytes, "!<arch>\n"sv) || bytes.size() < 8 + 16) return false;
    std::string_view name(reinterpret_cast<const char*>(bytes.data()) + 8, 16);
    return name == "debian-binary   "sv || name == "debian-binary/  "sv;
}

} // namespace

Result<PackageKind> package_kind(std::span<const std::uint8_t> bytes) {
    using namespace std::string_view_literals;
    for (auto magic : {"PK\x03\x04"sv, "PK\x05\x06"sv, "PK\x07\x08"sv, "PK00PK\x03\x04"sv})
        if (starts_with(bytes, magic)) return PackageKind::zip;
    if (starts_with(bytes, "MZ"sv)) return PackageKind::nsis;
    if (starts_with(bytes, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"sv)) return PackageKind::msi;
    if (is_debian_package(bytes)) return PackageKind::deb;
    return fail(std::string(kInvalidBinaryFormat));
}

} // namespace velmora::updater
