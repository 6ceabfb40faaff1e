#include "bridge/json_input.hpp"

#include <charconv>
#include <cstdio>

namespace velmora::bridge {

bool nests_deeper_than(std::string_view text, std::size_t limit) {
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped) escaped = false;
            else if (c == '\\') escaped = true;
            else if (c == '"') in_string = false;
            continue;
        }
        switch (c) {
            case '"': in_string = true; break;
            case '[':
            case '{':
                if (++depth > limit) return true;
                break;
            case ']':
            case '}':
                // An unbalanced closer makes the text invalid; the parser
                // says so. Only never let the count wrap.
                if (depth > 0) --depth;
                break;
            default: break;
        }
    }
    return false;
}

std::expected<nlohmann::json, JsonInputError> parse_json_input(std::string_view text) {
    if (nests_deeper_than(text, kMaxJsonDepth)) return std::unexpected(JsonInputError::TooDeep);
    // The parser takes a NUL byte for the end of the input and would accept
    // "{...}\0anything"; valid JSON has no raw NUL anywhere, so refuse it.
    if (text.find('\0') != std::string_view::npos) return std::unexpected(JsonInputError::NotJson);
    try {
        nlohmann::json value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
        if (value.is_discarded()) return std::unexpected(JsonInputError::NotJson);
        return value;
    } catch (const nlohmann::json::exception&) {
        // allow_exceptions=false covers syntax errors; this is for anything
        // the library still reports by throwing.
        return std::unexpected(JsonInputError::NotJson);
    }
}

namespace {

// Cuts at most `limit` bytes without splitting a UTF-8 sequence (the parser
// accepted the string, so it is valid UTF-8).
std::string_view utf8_prefix(std::string_view s, std::size_t limit) {
    if (s.size() <= limit) return s;
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return s.substr(0, cut);
}

void append_escaped(std::string& out, std::string_view s) {
    for (char c : s) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                    char buf[8];
                    std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(c));
                    out += buf;
                } else {
                    out += c;
                }
        }
    }
}

template <typename Number>
std::string number_text(Number n) {
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, n);
    return ec == std::errc{} ? std::string(buf, end) : std::string("?");
}

std::string float_text(double d) {
    std::string text = number_text(d);
    // "1.0", not "1", so that it does not read as an integer.
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

} // namespace

std::string describe_json_value(const nlohmann::json& value) {
    using T = nlohmann::json::value_t;
    switch (value.type()) {
        case T::null: return "null";
        case T::boolean: return value.get<bool>() ? "boolean true" : "boolean false";
        case T::number_integer: return "integer " + number_text(value.get<std::int64_t>());
        case T::number_unsigned: return "integer " + number_text(value.get<std::uint64_t>());
        case T::number_float: return "floating point " + float_text(value.get<double>());
        case T::string: {
            const auto& s = value.get_ref<const std::string&>();
            std::string_view shown = utf8_prefix(s, kMaxQuotedBytes);
            std::string out = "string \"";
            append_escaped(out, shown);
            out += '"';
            if (shown.size() < s.size()) out += "... (" + number_text(s.size()) + " bytes)";
            return out;
        }
        case T::array: return "sequence";
        case T::object: return "map";
        case T::binary: return "bytes";
        case T::discarded: break;
    }
    return "no value";
}

} // namespace velmora::bridge
