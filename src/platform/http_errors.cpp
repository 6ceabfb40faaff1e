#include "platform/http_errors.hpp"

#include <algorithm>
#include <utility>

namespace velmora {
namespace {

constexpr std::string_view kSendingLead = "error sending request for url (";
constexpr std::string_view kReadingLead = "error reading response body for url (";
constexpr std::string_view kAfterAddress = "): ";

// One text per kind. {stall}, {redirects}, {header_bytes}, {target},
// {schemes} and {proxy} are filled from the request and the facts.
struct Entry {
    HttpFailure kind;
    std::string_view text;
};
constexpr Entry kTexts[] = {
    {HttpFailure::BadAddress, "not an http or https address"},
    {HttpFailure::PlainHttpRefused, "the address does not use https"},
    {HttpFailure::BadRequestHeader, "a request header has no name or holds a line break or NUL character"},
    {HttpFailure::CannotStart, "the transfer could not be set up"},
    {HttpFailure::CannotResolve, "the server's host name could not be resolved"},
    {HttpFailure::CannotConnect, "could not connect to the server (connection refused or unreachable)"},
    {HttpFailure::Tls, "TLS handshake failed"},
    {HttpFailure::TimedOut, "operation timed out (nothing received for {stall} s)"},
    {HttpFailure::TooManyRedirects, "too many redirects (more than {redirects})"},
    {HttpFailure::RedirectRefused, "a redirect led to {target}, which is not {schemes}"},
    {HttpFailure::BadRedirect, "the redirect's Location is not a usable address"},
    {HttpFailure::HeadersTooLarge, "the answer's headers are larger than {header_bytes} bytes"},
    {HttpFailure::InvalidResponse, "the server's answer is not valid HTTP"},
    {HttpFailure::ConnectionLost, "the connection was closed or reset by the server"},
    {HttpFailure::BodyCutShort, "the connection closed before the whole body arrived"},
    {HttpFailure::ProxySettings, "the system's proxy settings for this address cannot be used"},
    {HttpFailure::ProxyCannotResolve, "the host name of {proxy} could not be resolved"},
    {HttpFailure::ProxyCannotConnect, "could not connect to {proxy} (connection refused or unreachable)"},
    {HttpFailure::ProxyRefused, "{proxy} refused to carry the request"},
    {HttpFailure::ProxyClosed, "{proxy} closed the connection without answering"},
    {HttpFailure::Other, "the transfer failed"},
};

// Every kind has its entry, at the index of its value.
constexpr bool table_complete() {
    for (std::size_t i = 0; i < std::size(kTexts); ++i)
        if (static_cast<std::size_t>(kTexts[i].kind) != i) return false;
    return static_cast<std::size_t>(HttpFailure::Other) + 1 == std::size(kTexts);
}
static_assert(table_complete(), "kTexts needs one entry per HttpFailure, in the enum's order");

constexpr std::string_view kHiddenUserInfo = "***";

constexpr std::string_view kNamedProxy = "the proxy ";
constexpr std::string_view kUnnamedProxy = "the system's proxy";
constexpr std::string_view kThroughBefore = " (through ";
constexpr std::string_view kThroughAfter = ")";

bool is_proxy_kind(HttpFailure kind) {
    return kind == HttpFailure::ProxySettings || kind == HttpFailure::ProxyCannotResolve ||
           kind == HttpFailure::ProxyCannotConnect || kind == HttpFailure::ProxyRefused ||
           kind == HttpFailure::ProxyClosed;
}

// The address with its user info, if any, replaced by kHiddenUserInfo:
// messages end up in logs, and a user name can be a token as much as a
// password is a secret. The user info ends at the last "@" of the
// authority; failing that (a password holding a raw "/", which is why the
// address is malformed), at the last "@" ahead of the query when a ":"
// comes before the first "/" — "https://host/a@b" keeps its path.
std::string without_user_info(std::string_view address) {
    const std::size_t scheme_end = address.find("://");
    if (scheme_end == std::string_view::npos) return std::string(address);
    const std::size_t start = scheme_end + 3;
    const auto hidden_up_to = [&](std::size_t at) {
        std::string out(address.substr(0, start));
        out += kHiddenUserInfo;
        out += address.substr(at);
        return out;
    };
    const std::size_t authority_end = std::min(address.find_first_of("/?#", start), address.size());
    const std::size_t at = address.substr(0, authority_end).rfind('@');
    if (at != std::string_view::npos && at >= start) return hidden_up_to(at);

    const std::size_t query = std::min(address.find_first_of("?#", start), address.size());
    const std::size_t late_at = address.substr(0, query).rfind('@');
    if (late_at == std::string_view::npos || late_at < start) return std::string(address);
    const std::string_view info = address.substr(start, late_at - start);
    if (info.find(':') < info.find('/')) return hidden_up_to(late_at);
    return std::string(address);
}

// An address on one line and without its user info: control characters
// percent-encoded.
std::string shown(std::string_view raw) {
    const std::string address = without_user_info(raw);
    std::string out;
    out.reserve(address.size());
    for (char c : address) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            constexpr char kHex[] = "0123456789ABCDEF";
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += c;
        }
    }
    return out;
}

// A proxy as "host:port": should a backend ever hand over more, whatever
// comes before an "@" (credentials) is left out, and the rest is shown on
// one line.
std::string shown_proxy(std::string_view proxy) {
    if (const std::size_t at = proxy.rfind('@'); at != std::string_view::npos) proxy.remove_prefix(at + 1);
    return shown(proxy);
}

// The system's words on one line: a control character becomes a space.
std::string one_line(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
    return out;
}

void fill(std::string& text, std::string_view name, std::string_view value) {
    if (std::size_t at = text.find(name); at != std::string::npos) text.replace(at, name.size(), value);
}

} // namespace

Error http_error(const HttpRequest& request, const HttpFailureFacts& facts) {
    std::string what(kTexts[static_cast<std::size_t>(facts.kind)].text);
    fill(what, "{stall}", std::to_string(request.stall_limit.count()));
    fill(what, "{redirects}", std::to_string(HttpClient::kMaxRedirects));
    fill(what, "{header_bytes}", std::to_string(HttpClient::kMaxHeaderBytes));
    fill(what, "{target}", shown(facts.redirect_target));
    fill(what, "{schemes}", request.allow_plain_http ? "http or https" : "https");
    const std::string proxy =
        facts.proxy.empty() ? std::string(kUnnamedProxy) : std::string(kNamedProxy) + shown_proxy(facts.proxy);
    fill(what, "{proxy}", proxy);
    if (!facts.proxy.empty() && !is_proxy_kind(facts.kind)) {
        what += kThroughBefore;
        what += proxy;
        what += kThroughAfter;
    }

    std::string message(facts.stage == HttpStage::Body ? kReadingLead : kSendingLead);
    message += shown(request.url);
    message += kAfterAddress;
    message += what;
    if (!facts.detail.empty()) {
        message += ": ";
        message += one_line(facts.detail);
    }
    return Error{std::move(message)};
}

bool unreachable(const HttpFailureFacts& facts) {
    return facts.kind == HttpFailure::ProxyCannotResolve || facts.kind == HttpFailure::ProxyCannotConnect ||
           facts.kind == HttpFailure::CannotResolve || facts.kind == HttpFailure::CannotConnect;
}

bool sendable_header(const HttpHeader& header) {
    const auto breaks_line = [](char c) { return c == '\r' || c == '\n' || c == '\0'; };
    return !header.name.empty() && header.name.find(':') == std::string::npos &&
           std::none_of(header.name.begin(), header.name.end(), breaks_line) &&
           std::none_of(header.value.begin(), header.value.end(), breaks_line);
}

Status check_request_headers(const HttpRequest& request) {
    for (const HttpHeader& header : request.headers)
        if (!sendable_header(header)) return http_failed(request, HttpFailure::BadRequestHeader);
    return {};
}

} // namespace velmora
