// Semantic versions (SemVer 2.0.0) as the updater compares them: the running
// version against the one an update endpoint offers. Pure; any thread.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace velmora::updater {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> pre_release;  // dot-separated identifiers
    std::vector<std::string> build;        // build metadata identifiers

    // Canonical text: "1.2.3-rc.1+build.5".
    std::string text() const;

    // Total order: major, minor, patch numerically; a version with a
    // pre-release below the same one without; pre-release identifiers one by
    // one (numeric ones numerically and below alphanumeric ones, a shorter
    // list below a longer one it starts); then build metadata the same way,
    // none below some, so that versions differing only in build metadata are
    // never equal.
    std::strong_ordering operator<=>(const SemVer& other) const;
    bool operator==(const SemVer& other) const { return (*this <=> other) == 0; }
};

// Parses exactly the SemVer 2.0.0 grammar; the error says what is wrong.
Result<SemVer> parse_semver(std::string_view text);

// `text` without any number of leading 'v' characters.
std::string_view without_leading_v(std::string_view text);

} // namespace velmora::updater
