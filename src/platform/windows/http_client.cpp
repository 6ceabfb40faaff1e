#include "platform/windows/http_client.hpp"

#include <algorithm>
#include <charconv>
#include <climits>
#include <vector>

#include <windows.h>
#include <winhttp.h>
#include <shlwapi.h>
#include <urlmon.h>
#include <wincrypt.h>

#include "platform/http_errors.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/proxy_choice.hpp"
#include "platform/windows/text.hpp"
#include "platform/windows/wine.hpp"

namespace velmora::windows_platform {
namespace {

// --- What a failure says ----------------------------------------------------------
// The common texts are http_errors.hpp's; WinHTTP's own codes are sorted into
// its kinds here, and the system's message for the code follows the text.

struct CodeKind {
    DWORD code;
    HttpFailure kind;
};
constexpr CodeKind kWinHttpErrors[] = {
    {ERROR_WINHTTP_NAME_NOT_RESOLVED, HttpFailure::CannotResolve},
    {ERROR_WINHTTP_CANNOT_CONNECT, HttpFailure::CannotConnect},
    {ERROR_WINHTTP_TIMEOUT, HttpFailure::TimedOut},
    // Wine reports a receive that timed out with the socket's own code.
    {WSAETIMEDOUT, HttpFailure::TimedOut},
    {ERROR_WINHTTP_SECURE_FAILURE, HttpFailure::Tls},
    {ERROR_WINHTTP_SECURE_CHANNEL_ERROR, HttpFailure::Tls},
    {ERROR_WINHTTP_SECURE_INVALID_CA, HttpFailure::Tls},
    {ERROR_WINHTTP_SECURE_CERT_DATE_INVALID, HttpFailure::Tls},
    {ERROR_WINHTTP_SECURE_CERT_CN_INVALID, HttpFailure::Tls},
    {ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE, HttpFailure::Tls},
    {ERROR_WINHTTP_SECURE_CERT_REVOKED, HttpFailure::Tls},
    {ERROR_WINHTTP_SECURE_CERT_REV_FAILED, HttpFailure::Tls},
    {ERROR_WINHTTP_SECURE_INVALID_CERT, HttpFailure::Tls},
    {ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED, HttpFailure::Tls},
    {ERROR_WINHTTP_CONNECTION_ERROR, HttpFailure::ConnectionLost},
    {ERROR_WINHTTP_INVALID_SERVER_RESPONSE, HttpFailure::InvalidResponse},
    {ERROR_WINHTTP_HEADER_SIZE_OVERFLOW, HttpFailure::HeadersTooLarge},
    {ERROR_WINHTTP_HEADER_COUNT_EXCEEDED, HttpFailure::HeadersTooLarge},
    {ERROR_WINHTTP_INVALID_URL, HttpFailure::BadAddress},
    {ERROR_WINHTTP_UNRECOGNIZED_SCHEME, HttpFailure::BadAddress},
    {ERROR_WINHTTP_REDIRECT_FAILED, HttpFailure::BadRedirect},
    {ERROR_NOT_ENOUGH_MEMORY, HttpFailure::CannotStart},
    {ERROR_WINHTTP_INTERNAL_ERROR, HttpFailure::CannotStart},
};

// The WINHTTP_CALLBACK_STATUS_SECURE_FAILURE flags, in the order they are named.
struct FlagText {
    DWORD flag;
    std::string_view text;
};
constexpr FlagText kSecureFailures[] = {
    {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "the certificate is not issued by a trusted authority"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "the certificate has expired or is not yet valid"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "the certificate is for another host name"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "the certificate is not meant for a server"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "the certificate has been revoked"},
    {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "the certificate's revocation could not be checked"},
    {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "the certificate is invalid"},
    {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "secure channel error"},
};

HttpFailure failure_of(DWORD code) {
    for (const auto& known : kWinHttpErrors)
        if (known.code == code) return known.kind;
    return HttpFailure::Other;
}

// The system's words for a code (WinHTTP's message table, then the
// system's), with the number: "<message> (error 12029)".
std::string system_words(DWORD code) {
    wchar_t* raw = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                       FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&raw), 0,
                                   nullptr);
    LocalPtr<wchar_t> owned(raw);
    const std::string number = "error " + std::to_string(code);
    if (n == 0 || !owned) return number;
    std::wstring_view text(owned.get(), n);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ' || text.back() == L'.'))
        text.remove_suffix(1);
    if (text.empty()) return number;
    return to_utf8(text) + " (" + number + ")";
}

// What a failed WinHTTP call says: its kind, and as the detail what WinHTTP
// reported about a refused certificate, then the system's words.
HttpFailureFacts winhttp_failure(DWORD code, DWORD secure_failure = 0, HttpStage stage = HttpStage::Request) {
    HttpFailureFacts facts;
    facts.kind = failure_of(code);
    facts.stage = stage;
    if (code == ERROR_WINHTTP_SECURE_FAILURE) {
        for (const auto& flag : kSecureFailures) {
            if ((secure_failure & flag.flag) == 0) continue;
            facts.detail += flag.text;
            facts.detail += "; ";
        }
    }
    facts.detail += system_words(code);
    return facts;
}

// Reads go into one buffer this large: few calls for a large download.
constexpr DWORD kReadBufferBytes = 256 * 1024;

// Wine's WinHTTP ignores WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE and cuts
// every line of the answer's head to this many characters without a word,
// so a line this long may have been longer, by any amount, and its value is
// not what the server sent.
constexpr std::size_t kWineHeaderLineKept = 1459;

bool has_line_of_at_least(std::wstring_view block, std::size_t length) {
    while (!block.empty()) {
        std::size_t end = block.find(L"\r\n");
        if (std::min(end, block.size()) >= length) return true;
        block.remove_prefix(end == std::wstring_view::npos ? block.size() : end + 2);
    }
    return false;
}

// --- The request ------------------------------------------------------------------

// One "Name: value" line per header, each checked by check_request_headers
// first so that no header can end the line early and smuggle in another.
// Fails with the conversion's error for text that is not UTF-8.
Result<std::vector<std::wstring>> header_lines(const std::vector<HttpHeader>& headers) {
    std::vector<std::wstring> lines;
    for (const HttpHeader& h : headers) {
        auto line = to_wide(h.name + ": " + h.value);
        if (!line) return std::unexpected(line.error());
        lines.push_back(std::move(*line));
    }
    return lines;
}

// Where one hop goes, from WinHTTP's own URL cracker.
struct Target {
    bool https = false;
    std::wstring host;
    INTERNET_PORT port = 0;
    std::wstring object;  // path and query; the fragment stays with the client
};

std::optional<Target> crack(const std::wstring& url) {
    URL_COMPONENTS parts{};
    parts.dwStructSize = sizeof parts;
    parts.dwHostNameLength = static_cast<DWORD>(-1);
    parts.dwUrlPathLength = static_cast<DWORD>(-1);
    parts.dwExtraInfoLength = static_cast<DWORD>(-1);
    if (url.empty() || url.size() > static_cast<std::size_t>(INT_MAX) ||
        !WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
        return std::nullopt;
    if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return std::nullopt;
    if (!parts.lpszHostName || parts.dwHostNameLength == 0) return std::nullopt;
    Target t;
    t.https = parts.nScheme == INTERNET_SCHEME_HTTPS;
    t.host.assign(parts.lpszHostName, parts.dwHostNameLength);
    t.port = parts.nPort;
    if (parts.lpszUrlPath) t.object.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
    if (parts.lpszExtraInfo) t.object.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    if (std::size_t hash = t.object.find(L'#'); hash != std::wstring::npos) t.object.resize(hash);
    if (t.object.empty() || t.object.front() != L'/') t.object.insert(0, 1, L'/');
    return t;
}

// The Location of a redirect, resolved against the address that answered
// with it, by the system's URL code.
std::optional<std::wstring> resolve(const std::wstring& base, const std::wstring& location) {
    IUri* raw_base = nullptr;
    if (FAILED(CreateUri(base.c_str(), Uri_CREATE_NO_DECODE_EXTRA_INFO, 0, &raw_base))) return std::nullopt;
    ComPtr<IUri> base_uri(raw_base);
    IUri* raw_next = nullptr;
    if (FAILED(CoInternetCombineUrlEx(base_uri.get(), location.c_str(), URL_DONT_UNESCAPE_EXTRA_INFO, &raw_next, 0)))
        return std::nullopt;
    ComPtr<IUri> next(raw_next);
    BSTR absolute = nullptr;
    if (FAILED(next->GetAbsoluteUri(&absolute)) || !absolute) return std::nullopt;
    UniqueBstr owned(absolute);
    return std::wstring(absolute, SysStringLen(absolute));
}

bool is_redirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// --- One exchange: a request sent and its answer's head received --------------------

struct Exchange {
    UniqueInternet connection;
    UniqueInternet request;
    // What WinHTTP reported about a refused certificate, for the message.
    DWORD secure_failure = 0;
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
    if (status != WINHTTP_CALLBACK_STATUS_SECURE_FAILURE || context == 0 || !info || length < sizeof(DWORD)) return;
    reinterpret_cast<Exchange*>(context)->secure_failure = *static_cast<const DWORD*>(info);
}

bool set_dword(HINTERNET handle, DWORD option, DWORD value) {
    return WinHttpSetOption(handle, option, &value, sizeof value) != FALSE;
}

// TLS 1.2 and 1.3, nothing older. A system that does not know 1.3 (Windows
// before 11 and Server 2022, Wine) refuses that pair: 1.2 alone then, rather
// than no request at all. The error is WinHTTP's when even 1.2 alone is
// refused.
DWORD restrict_tls_versions(HINTERNET session) {
    if (set_dword(session, WINHTTP_OPTION_SECURE_PROTOCOLS,
                  WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3))
        return ERROR_SUCCESS;
    if (set_dword(session, WINHTTP_OPTION_SECURE_PROTOCOLS, WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2)) return ERROR_SUCCESS;
    return GetLastError();
}

DWORD stall_ms(std::chrono::seconds limit) {
    // 0 would mean "wait for ever" to WinHTTP.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
    return static_cast<DWORD>(std::clamp<long long>(ms, 1, INT_MAX));
}

std::optional<DWORD> status_of(HINTERNET request) {
    DWORD status = 0;
    DWORD bytes = sizeof status;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &bytes, WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    return status;
}

// Whether the exchange got as far as the server itself: for https, its
// certificate arrived (through a proxy, only the tunnel brings it); plain
// http cannot tell the proxy's answer from the server's.
bool tunnel_up(HINTERNET request, bool https) {
    if (!https) return true;
    if (!request) return false;
    PCCERT_CONTEXT certificate = nullptr;
    DWORD size = sizeof certificate;
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &certificate, &size) || !certificate)
        return false;
    CertFreeCertificateContext(certificate);
    return true;
}

// Rounds of Windows sign-in a proxy gets: NTLM needs two after its first
// challenge, Negotiate (Kerberos) one.
constexpr int kSignInRounds = 3;

// Sends the request of one hop along `route` and waits for its answer's
// head. The error is the WinHTTP code of the call that failed.
DWORD exchange(HINTERNET session, const Target& target, const std::vector<std::wstring>& header_lines,
               const HttpRequest& request, const ProxyRoute& route, Exchange& ex) {
    ex.connection.reset(WinHttpConnect(session, target.host.c_str(), target.port, 0));
    if (!ex.connection) return GetLastError();
    ex.request.reset(WinHttpOpenRequest(ex.connection.get(), L"GET", target.object.c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        target.https ? WINHTTP_FLAG_SECURE : 0));
    HINTERNET h = ex.request.get();
    if (!h) return GetLastError();

    // No cookie jar, no redirect or authentication handled by WinHTTP, no
    // logged-on user's credentials offered to any server.
    DWORD disabled = WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_AUTHENTICATION;
    // A connection whose certificate was let through by relaxed checks must
    // not wait in the pool for a request that checks strictly: WinHTTP does
    // not check a pooled connection again (Wine's pool even spans sessions).
    const bool relaxed = request.tls.accept_invalid_certs || request.tls.accept_invalid_hostnames;
    if (target.https && relaxed) disabled |= WINHTTP_DISABLE_KEEP_ALIVE;
    // Nor may a tunnel through a named proxy: Wine's pool knows such a
    // connection by the proxy alone and hands a tunnel to one server to a
    // request for another.
    if (!route.proxy.empty()) disabled |= WINHTTP_DISABLE_KEEP_ALIVE;
    if (!set_dword(h, WINHTTP_OPTION_DISABLE_FEATURE, disabled)) return GetLastError();
    if (!set_dword(h, WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH)) return GetLastError();
    // Also checked on the received headers below, for a WinHTTP that does
    // not know the option.
    set_dword(h, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, static_cast<DWORD>(HttpClient::kMaxHeaderBytes));
    // The wait for the answer's head; the default would be 90 s.
    if (!set_dword(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, stall_ms(request.stall_limit))) return GetLastError();

    if (target.https) {
        DWORD ignore = 0;
        if (request.tls.accept_invalid_certs)
            ignore |= SECURITY_FLAG_IGNORE_UNKNOWN_CA | SECURITY_FLAG_IGNORE_CERT_DATE_INVALID |
                      SECURITY_FLAG_IGNORE_CERT_WRONG_USAGE;
        if (request.tls.accept_invalid_hostnames) ignore |= SECURITY_FLAG_IGNORE_CERT_CN_INVALID;
        if (ignore != 0 && !set_dword(h, WINHTTP_OPTION_SECURITY_FLAGS, ignore)) return GetLastError();
        WinHttpSetStatusCallback(h, on_status, WINHTTP_CALLBACK_FLAG_SECURE_FAILURE, 0);
    }

    // Added one by one: a name given twice is sent twice.
    for (const std::wstring& line : header_lines)
        if (!WinHttpAddRequestHeaders(h, line.c_str(), static_cast<DWORD>(line.size()), WINHTTP_ADDREQ_FLAG_ADD))
            return GetLastError();

    const auto send = [&] {
        if (!WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                                reinterpret_cast<DWORD_PTR>(&ex)))
            return GetLastError();
        if (!WinHttpReceiveResponse(h, nullptr)) return GetLastError();
        return static_cast<DWORD>(ERROR_SUCCESS);
    };
    if (DWORD sent = send(); sent != ERROR_SUCCESS) return sent;
    // A proxy that asks for Windows sign-in gets the user's own credentials,
    // as other Windows programs behind it do; Negotiate and NTLM may take
    // more than one round. Only a proxy: a server that answers 407 (Proxy-
    // Authenticate is a header anyone can send) would otherwise be handed
    // the user's sign-in, and an answer of a route WinHTTP chose may have
    // come straight from the server.
    const auto asks_proxy_sign_in = [&] {
        return status_of(h) == 407 && proxy_answered(route, target.https, tunnel_up(h, target.https));
    };
    for (int round = 0; round < kSignInRounds && asks_proxy_sign_in() && offer_windows_sign_in(h); ++round)
        if (DWORD sent = send(); sent != ERROR_SUCCESS) return sent;
    return ERROR_SUCCESS;
}

std::optional<std::wstring> query_text(HINTERNET request, DWORD what) {
    DWORD bytes = 0;
    WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER, &bytes,
                        WINHTTP_NO_HEADER_INDEX);
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || bytes == 0) return std::nullopt;
    std::wstring text(bytes / sizeof(wchar_t), L'\0');
    if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &bytes,
                             WINHTTP_NO_HEADER_INDEX))
        return std::nullopt;
    text.resize(bytes / sizeof(wchar_t));
    return text;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

bool same_name(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x | 0x20) == (y | 0x20);
           });
}

std::optional<std::uint64_t> decimal(std::string_view text) {
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// The head from WinHTTP's copy of the header block: the status line, then
// one header per line, names as the server wrote them.
HttpResponseHead head_of(int status, std::wstring_view raw) {
    HttpResponseHead head;
    head.status = status;
    const std::string block = to_utf8(raw);
    std::string_view rest(block);
    bool status_line = true;
    bool length_conflict = false;
    while (!rest.empty()) {
        std::size_t end = rest.find("\r\n");
        std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 2);
        if (status_line) {
            status_line = false;
            continue;
        }
        if (line.empty()) continue;
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        HttpHeader h{std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1)))};
        if (same_name(h.name, "Content-Length")) {
            auto length = decimal(h.value);
            // Two different lengths leave the length unknown.
            if (!length || (head.content_length && *head.content_length != *length)) length_conflict = true;
            else head.content_length = length;
        }
        head.headers.push_back(std::move(h));
    }
    if (length_conflict) head.content_length.reset();
    return head;
}

bool may_have_body(int status) { return status >= 200 && status != 204 && status != 304; }

} // namespace

Status WinHttpClient::get(const HttpRequest& request, HttpResponseSink& sink) const {
    if (auto checked = check_request_headers(request); !checked) return checked;
    auto lines = header_lines(request.headers);
    if (!lines)
        return http_failed(request, HttpFailure::BadRequestHeader, lines.error().message);
    auto wide = to_wide(request.url);
    if (!wide) return http_failed(request, HttpFailure::BadAddress, wide.error().message);
    std::wstring url = std::move(*wide);

    // Resolving the name, connecting, sending and every receive each wait
    // at most the stall limit (WinHTTP's own default for the name is no
    // limit at all). Sessions have no agent string: the request's own
    // User-Agent header is the only one.
    const int stall = static_cast<int>(stall_ms(request.stall_limit));
    ProxySessions sessions(
        [stall](HINTERNET session) -> DWORD {
            if (!WinHttpSetTimeouts(session, stall, stall, stall, stall)) return GetLastError();
            return restrict_tls_versions(session);
        },
        proxies_ == Proxies::WinHttpAutomatic ? ProxySessions::Choice::AlwaysAutomatic
                                              : ProxySessions::Choice::Automatic);

    for (int redirects = 0;; ++redirects) {
        std::optional<Target> target = crack(url);
        // Only the first address can fail here: a redirect's is checked below.
        if (!target) return http_failed(request, HttpFailure::BadAddress);
        if (!target->https && !request.allow_plain_http)
            return http_failed(request, HttpFailure::PlainHttpRefused);

        // The first route that reaches its proxy (or the server) carries the
        // hop; should none, the first route's failure is the one told.
        Exchange ex;
        ProxyRoute route;
        std::optional<HttpFailureFacts> unreached;
        bool carried = false;
        for (const ProxyRoute& candidate : sessions.routes(url)) {
            auto session = sessions.session(candidate);
            if (!session) return http_failed(request, winhttp_failure(session.error()));
            route = candidate;
            ex = Exchange{};
            const DWORD error = exchange(*session, *target, *lines, request, route, ex);
            if (error == ERROR_SUCCESS) {
                carried = true;
                break;
            }
            HttpFailureFacts facts = winhttp_failure(error, ex.secure_failure);
            describe_proxy_failure(sessions.proxy_to_name(route, url),
                                   tunnel_up(ex.request.get(), target->https), facts);
            if (!unreachable(facts)) return http_failed(request, facts);
            if (!unreached) unreached = std::move(facts);
        }
        if (!carried) return http_failed(request, *unreached);
        HINTERNET h = ex.request.get();

        std::optional<std::wstring> raw_head = query_text(h, WINHTTP_QUERY_RAW_HEADERS_CRLF);
        std::optional<DWORD> status = status_of(h);
        if (!raw_head || !status) return http_failed(request, HttpFailure::InvalidResponse);
        // The proxy's own answer, not the server's: over https any answer
        // before the tunnel stood (the proxy refusing it), over plain http a
        // named proxy's 407 (any other status may be the server's). Every
        // other answer, a 407 too, is the server's and goes to the sink.
        const bool https = target->https;
        if (proxy_answered(route, https, tunnel_up(h, https)) && (https || *status == 407)) {
            HttpFailureFacts facts;
            facts.kind = HttpFailure::ProxyRefused;
            facts.detail = std::to_string(*status);
            if (auto text = query_text(h, WINHTTP_QUERY_STATUS_TEXT); text && !text->empty())
                facts.detail += " " + to_utf8(*text);
            facts.proxy = sessions.proxy_to_name(route, url);
            return http_failed(request, facts);
        }
        if (raw_head->size() > HttpClient::kMaxHeaderBytes)
            return http_failed(request, HttpFailure::HeadersTooLarge);
        if (running_on_wine() && has_line_of_at_least(*raw_head, kWineHeaderLineKept))
            return http_failed(request, HttpFailure::HeadersTooLarge,
                               "a header line reaches the " + std::to_string(kWineHeaderLineKept) +
                                   " characters Wine's WinHTTP keeps of one");

        if (is_redirect(*status)) {
            if (std::optional<std::wstring> location = query_text(h, WINHTTP_QUERY_LOCATION)) {
                if (redirects == HttpClient::kMaxRedirects)
                    return http_failed(request, HttpFailure::TooManyRedirects);
                std::optional<std::wstring> next = resolve(url, *location);
                if (!next) return http_failed(request, HttpFailure::BadRedirect);
                std::optional<Target> next_target = crack(*next);
                if (!next_target || (!next_target->https && !request.allow_plain_http))
                    return http_redirect_refused(request, to_utf8(*next));
                url = std::move(*next);
                continue;
            }
        }

        const HttpResponseHead head = head_of(static_cast<int>(*status), *raw_head);
        if (auto accepted = sink.head(head); !accepted) return accepted;

        std::vector<char> buffer(kReadBufferBytes);
        std::uint64_t received = 0;
        for (;;) {
            DWORD got = 0;
            if (!WinHttpReadData(h, buffer.data(), kReadBufferBytes, &got))
                return http_failed(request, winhttp_failure(GetLastError(), 0, HttpStage::Body));
            if (got == 0) break;
            received += got;
            if (auto taken = sink.body(std::string_view(buffer.data(), got)); !taken) return taken;
        }
        if (head.content_length && may_have_body(head.status) && received < *head.content_length)
            return http_failed(request, HttpFailure::BodyCutShort,
                               std::to_string(received) + " of " + std::to_string(*head.content_length) +
                                   " bytes received",
                               HttpStage::Body);
        return {};
    }
}

} // namespace velmora::windows_platform
