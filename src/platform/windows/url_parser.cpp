#include "platform/windows/url_parser.hpp"

#include <algorithm>

#include <windows.h>
#include <urlmon.h>

#include "platform/windows/handles.hpp"
#include "platform/windows/text.hpp"

namespace velmora::windows_platform {
namespace {

// The Linux parser's words: they say why, never quote the text.
constexpr const char* kNulInAddress = "the address contains a NUL character";
constexpr const char* kNotAnAddress = "not an absolute address";

// As written: no canonicalisation, query and fragment not decoded,
// characters an address should escape kept instead of escaped, no trimming
// or removal of white space (the HTML pre-processing), no Internet Explorer
// settings, and unknown schemes ("tel:", "blob:") not split into parts.
constexpr DWORD kAsWritten = Uri_CREATE_NO_CANONICALIZE | Uri_CREATE_NO_DECODE_EXTRA_INFO |
                             Uri_CREATE_NO_ENCODE_FORBIDDEN_CHARACTERS | Uri_CREATE_NO_PRE_PROCESS_HTML_URI |
                             Uri_CREATE_NO_IE_SETTINGS | Uri_CREATE_NO_CRACK_UNKNOWN_SCHEMES;

ComPtr<IUri> create_uri(const std::wstring& text) {
    IUri* raw = nullptr;
    if (FAILED(CreateUri(text.c_str(), kAsWritten, 0, &raw))) return nullptr;
    return ComPtr<IUri>(raw);
}

std::wstring string_property(IUri& uri, Uri_PROPERTY which) {
    BSTR raw = nullptr;
    // S_FALSE (an empty string) for a part the address does not have.
    if (FAILED(uri.GetPropertyBSTR(which, &raw, 0)) || !raw) return std::wstring();
    UniqueBstr owned(raw);
    return std::wstring(raw, SysStringLen(raw));
}

void replace_all(std::wstring& text, std::wstring_view from, std::wstring_view to) {
    for (std::size_t at = text.find(from); at != std::wstring::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// IUri decodes escaped unreserved characters ("%41" becomes "A") in the user
// information, host and path whatever the flags say. With every '%' of the
// text escaped as "%25" there is nothing left for it to decode, and putting
// the '%' back gives each part exactly as it was written.
std::wstring with_percent_escaped(std::wstring_view text) {
    std::wstring out(text);
    replace_all(out, L"%", L"%25");
    return out;
}

std::wstring unescape_percent(std::wstring part) {
    replace_all(part, L"%25", L"%");
    return part;
}

std::string as_written(std::wstring part) { return to_utf8(unescape_percent(std::move(part))); }

int hex_digit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    return -1;
}

void lower_ascii(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// The host as the link rules compare it: escapes decoded (their bytes are
// UTF-8), an international name in its ASCII (punycode) form, lower case.
Result<std::string> comparable_host(std::wstring_view written) {
    std::string bytes;
    std::size_t run = 0;
    for (std::size_t i = 0; i < written.size();) {
        if (written[i] == L'%' && i + 2 < written.size() && hex_digit(written[i + 1]) >= 0 &&
            hex_digit(written[i + 2]) >= 0) {
            bytes += to_utf8(written.substr(run, i - run));
            bytes.push_back(static_cast<char>(hex_digit(written[i + 1]) * 16 + hex_digit(written[i + 2])));
            i += 3;
            run = i;
        } else {
            ++i;
        }
    }
    bytes += to_utf8(written.substr(run));
    const bool ascii = std::all_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) == 0; });
    if (!ascii) {
        auto wide = to_wide(bytes);
        if (!wide) return fail(kNotAnAddress);
        const int in = static_cast<int>(wide->size());
        const int n = IdnToAscii(0, wide->c_str(), in, nullptr, 0);
        if (n <= 0) return fail(kNotAnAddress);
        std::wstring punycode(static_cast<std::size_t>(n), L'\0');
        if (IdnToAscii(0, wide->c_str(), in, punycode.data(), n) != n) return fail(kNotAnAddress);
        bytes = to_utf8(punycode);
    }
    lower_ascii(bytes);
    return bytes;
}

// Whether the authority ("user@host:port", host possibly "[v6]") has a port
// written after its host. IUri reports the scheme's default port for an
// address that names none, so the number alone does not tell.
bool port_written(std::wstring_view authority) {
    if (std::size_t at = authority.rfind(L'@'); at != std::wstring_view::npos) authority.remove_prefix(at + 1);
    if (!authority.empty() && authority.front() == L'[') {
        std::size_t close = authority.find(L']');
        if (close == std::wstring_view::npos) return false;
        authority.remove_prefix(close + 1);
    }
    std::size_t colon = authority.rfind(L':');
    // "host:" has an empty port: none, as GUri sees it.
    return colon != std::wstring_view::npos && colon + 1 < authority.size();
}

} // namespace

Result<ParsedUrl> IUriParser::parse(std::string_view text) const {
    // CreateUri reads a C string: a NUL would end the address early and the
    // rest would go unchecked.
    if (text.find('\0') != std::string_view::npos) return fail(kNulInAddress);
    auto wide = to_wide(text);
    if (!wide || wide->empty()) return fail(kNotAnAddress);
    // The text as given decides whether it is an address (an escape such as
    // "%zz" is refused); the copy with every '%' escaped gives its parts.
    ComPtr<IUri> checked = create_uri(*wide);
    ComPtr<IUri> uri = checked ? create_uri(with_percent_escaped(*wide)) : nullptr;
    if (!uri) return fail(kNotAnAddress);

    DWORD present = 0;
    if (FAILED(uri->GetProperties(&present))) return fail(kNotAnAddress);

    ParsedUrl parsed;
    parsed.scheme = to_utf8(string_property(*uri, Uri_PROPERTY_SCHEME_NAME));
    lower_ascii(parsed.scheme);
    if (parsed.scheme.empty()) return fail(kNotAnAddress);

    // An empty host ("file:///x", "https://") is no host for the link rules.
    if (std::wstring host = string_property(*uri, Uri_PROPERTY_HOST); !host.empty()) {
        DWORD type = Uri_HOST_UNKNOWN;
        uri->GetHostType(&type);
        if (type == Uri_HOST_IPV6) {
            std::string v6 = as_written(std::move(host));
            lower_ascii(v6);
            parsed.host = "[" + v6 + "]";
        } else {
            // Brackets belong to IPv6 literals only ("https://[::1" is no address).
            if (host.find_first_of(L"[]") != std::wstring::npos) return fail(kNotAnAddress);
            auto comparable = comparable_host(unescape_percent(std::move(host)));
            if (!comparable) return std::unexpected(comparable.error());
            parsed.host = std::move(*comparable);
        }
    }
    if (present & Uri_HAS_USER_INFO) parsed.userinfo = as_written(string_property(*uri, Uri_PROPERTY_USER_INFO));
    if (port_written(string_property(*uri, Uri_PROPERTY_AUTHORITY))) {
        DWORD port = 0;
        if (uri->GetPort(&port) == S_OK) parsed.port = static_cast<int>(port);
    }
    parsed.path = as_written(string_property(*uri, Uri_PROPERTY_PATH));
    // IUri gives the query and fragment with their '?' and '#'.
    if (present & Uri_HAS_QUERY) parsed.query = as_written(string_property(*uri, Uri_PROPERTY_QUERY).substr(1));
    if (present & Uri_HAS_FRAGMENT)
        parsed.fragment = as_written(string_property(*uri, Uri_PROPERTY_FRAGMENT).substr(1));
    parsed.text = std::string(text);
    return parsed;
}

} // namespace velmora::windows_platform
