/*
 * Parses semantic versions and puts them in a total order. parse_semver cuts the text from its
 * right end, first build metadata, then pre-release, then the three numbers, and the helpers check
 * each piece and quote the whole text in their errors. Comparison goes the other way, from major
 * down to build metadata, and stops at the first difference. Equality is defined through the same
 * comparison, so the two can't disagree.
 */
#include "updater/semver.hpp"

#include <algorithm>
#include <charconv>

namespace velmora::updater {
namespace {

bool is_digits(std::string_view s) {
    // all_of is true for an empty range, so emptiness needs its own test; it is what makes "1..2"
    // fail as a minor version that is not a number.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto at = text.find(separator);
        // Empty parts are kept, so callers see stray separators: "1." gives "1" and "", and an
        // empty text gives one empty part.
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

Result<std::uint64_t> number(std::string_view part, std::string_view what, std::string_view text) {
    if (!is_digits(part)) return fail("invalid semantic version \"" + std::string(text) + "\": the " +
                                      std::string(what) + " version is not a number");
    // A lone "0" is a valid number, "01" is not.
    if (part.size() > 1 && part[0] == '0')
        return fail("invalid semantic version \"" + std::string(text) + "\": the " + std::string(what) +
                    " version has a leading zero");
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    // The part is known to be all digits, so what can still fail is the range:
    // 18446744073709551616 is one more than 64 bits hold.
    if (error != std::errc() || end != part.data() + part.size())
        return fail("invalid semantic version \"" + std::string(text) + "\": the " + std::string(what) +
                    " version is too large");
    return value;
}

Result<std::vector<std::string>> identifiers(std::string_view part, bool numbers_without_leading_zero,
                                             std::string_view what, std::string_view text) {
    std::vector<std::string> out;
    for (std::string_view id : split(part, '.')) {
        if (id.empty() || !std::all_of(id.begin(), id.end(), is_identifier_char))
            return fail("invalid semantic version \"" + std::string(text) + "\": the " + std::string(what) +
                        " has an empty identifier or a character other than 0-9, A-Z, a-z and '-'");
        // Applies to purely numeric identifiers of a pre-release: "rc.01" is refused, while "01a"
        // is alphanumeric and passes. Build metadata may hold "01".
        if (numbers_without_leading_zero && is_digits(id) && id.size() > 1 && id[0] == '0')
            return fail("invalid semantic version \"" + std::string(text) + "\": a numeric " +
                        std::string(what) + " identifier has a leading zero");
        out.emplace_back(id);
    }
    return out;
}

// Numeric identifiers compare by value (by length first: no leading zeros in
// pre-releases; build metadata may have them, and then the text decides).
std::strong_ordering compare_identifier(const std::string& a, const std::string& b) {
    const bool a_num = is_digits(a);
    const bool b_num = is_digits(b);
    if (a_num && b_num) {
        auto strip = [](const std::string& s) {
            auto first = s.find_first_not_of('0');
            // Keeps one digit when all are zeros, so "000" becomes "0" and "007" becomes "7".
            return std::string_view(s).substr(first == std::string::npos ? s.size() - 1 : first);
        };
        auto x = strip(a);
        auto y = strip(b);
        // Without leading zeros the longer number is the larger, so "10" is above "9". Comparing
        // text avoids a conversion, which could overflow since identifiers have no length limit.
        if (x.size() != y.size()) return x.size() <=> y.size();
        if (auto c = x.compare(y); c != 0) return c <=> 0;
        // The values are equal here, so only leading zeros can differ: "01" comes below "1" and
        // the two are never equal.
        return a.compare(b) <=> 0;
    }
    if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
    return a.compare(b) <=> 0;
}

std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
        if (auto c = compare_identifier(a[i], b[i]); c != 0) return c;
    // Reached when one list begins with the other: "rc" is below "rc.1".
    return a.size() <=> b.size();
}

} // namespace

std::string SemVer::text() const {
    std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
    // The first identifier gets the '-' and later ones a '.'; an empty list adds nothing.
    for (std::size_t i = 0; i < pre_release.size(); ++i) out += (i == 0 ? "-" : ".") + pre_release[i];
    for (std::size_t i = 0; i < build.size(); ++i) out += (i == 0 ? "+" : ".") + build[i];
    return out;
}

std::strong_ordering SemVer::operator<=>(const SemVer& other) const {
    if (auto c = major <=> other.major; c != 0) return c;
    if (auto c = minor <=> other.minor; c != 0) return c;
    if (auto c = patch <=> other.patch; c != 0) return c;
    // Needs its own case because compare_lists puts an empty list first, while 1.0.0 must come
    // above 1.0.0-rc.1. For build metadata below, empty first is the wanted order.
    if (pre_release.empty() != other.pre_release.empty())
        return pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
    if (auto c = compare_lists(pre_release, other.pre_release); c != 0) return c;
    return compare_lists(build, other.build);
}

Result<SemVer> parse_semver(std::string_view text) {
    SemVer v;
    std::string_view rest = text;
    // The '+' must be cut off before looking for '-', since build metadata may contain one:
    // "1.0.0+a-b" has no pre-release.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        auto build = identifiers(rest.substr(plus + 1), false, "build metadata", text);
        if (!build) return std::unexpected(build.error());
        v.build = std::move(*build);
        rest = rest.substr(0, plus);
    }
    // The first '-' is the separator and later ones belong to the identifiers: "1.0.0-rc-1" has
    // the pre-release "rc-1".
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        auto pre = identifiers(rest.substr(dash + 1), true, "pre-release", text);
        if (!pre) return std::unexpected(pre.error());
        v.pre_release = std::move(*pre);
        rest = rest.substr(0, dash);
    }
    auto core = split(rest, '.');
    if (core.size() != 3)
        return fail("invalid semantic version \"" + std::string(text) +
                    "\": expected major.minor.patch");
    auto major = number(core[0], "major", text);
    if (!major) return std::unexpected(major.error());
    auto minor = number(core[1], "minor", text);
    if (!minor) return std::unexpected(minor.error());
    auto patch = number(core[2], "patch", text);
    if (!patch) return std::unexpected(patch.error());
    v.major = *major;
    v.minor = *minor;
    v.patch = *patch;
    return v;
}

std::string_view without_leading_v(std::string_view text) {
    // For "" or "vv" nothing but 'v' is found and the position is npos; min brings it down to the
    // size, so substr returns an empty view instead of throwing.
    return text.substr(std::min(text.find_first_not_of('v'), text.size()));
}

} // namespace velmora::updater
