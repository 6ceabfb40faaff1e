/*
 * Packs a launch's working directory and arguments into one byte string and unpacks it again. The
 * form number picks the separator, split cuts the raw bytes, and utf8_lossy then repairs each
 * piece, the first becoming the working directory.
 */
#include "single_instance/hand_over.hpp"

#include "core/utf8.hpp"

namespace velmora::single_instance {
namespace {

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> pieces;
    for (;;) {
        auto at = text.find(separator);
        // With no separator left, substr(0, npos) takes the whole rest, so even empty text yields
        // one empty piece and decode_payload may read pieces.front() unchecked.
        pieces.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) return pieces;
        text.remove_prefix(at + 1);
    }
}

} // namespace

std::string encode_payload(std::string_view working_dir, std::span<const std::string> arguments) {
    std::string payload(working_dir);
    for (const auto& argument : arguments) {
        payload += '\0';
        payload += argument;
    }
    return payload;
}

std::optional<HandOver> decode_payload(std::uint32_t form, std::string_view bytes) {
    char separator = '\0';
    if (form == kFormBar) {
        // Cuts at the first NUL, so "dir|a\0b|c" yields "dir" and "a"; without a NUL everything is
        // kept.
        bytes = bytes.substr(0, bytes.find('\0'));
        separator = '|';
    } else if (form != kFormNul) {
        return std::nullopt;
    }
    // Splitting first keeps a NUL that a bad sequence swallowed from moving
    // a boundary; U+FFFD never contains the separator either way.
    auto pieces = split(bytes, separator);
    HandOver out;
    out.working_dir = utf8_lossy(pieces.front());
    for (std::size_t i = 1; i < pieces.size(); ++i) out.arguments.push_back(utf8_lossy(pieces[i]));
    return out;
}

std::string forward_failed_record(std::uint64_t system_error) {
    return std::string(kForwardFailedPrefix) + std::to_string(kSendTimeout.count()) +
           std::string(kForwardFailedMiddle) + std::to_string(system_error) + std::string(kForwardFailedEnd);
}

} // namespace velmora::single_instance
