#include "platform/linux/http_client.hpp"

#include <charconv>
#include <memory>

#include "platform/http_errors.hpp"
#include "platform/linux/curl_library.hpp"
#include "platform/linux/proxy_choice.hpp"

namespace velmora::linux_platform {
namespace {

constexpr std::size_t kReceiveBuffer = 512 * 1024;

struct EasyCleanup {
    const CurlLibrary* curl;
    void operator()(CURL* easy) const { curl->easy_cleanup(easy); }
};
struct SlistFree {
    const CurlLibrary* curl;
    void operator()(curl_slist* list) const { curl->slist_free_all(list); }
};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i], b = prefix[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
        if (a != b) return false;
    }
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::optional<std::uint64_t> decimal(std::string_view s) {
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    if (s.empty() || error != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return value;
}

bool is_followed(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one transfer collects between libcurl's callbacks.
struct Transfer {
    const CurlLibrary* curl = nullptr;
    CURL* easy = nullptr;
    HttpResponseSink* sink = nullptr;
    HttpResponseHead head;
    std::size_t header_bytes = 0;  // of the answer being read
    bool head_sent = false;
    std::optional<Error> sink_error;  // handed back as it is
    bool headers_too_large = false;   // our own refusal
    // A proxy's answer to the tunnel request, which comes before the
    // server's: its status line, for the message should it refuse.
    std::string proxy_status_line;

    // Each redirect hop is a transfer of its own.
    void start_hop() {
        head = {};
        header_bytes = 0;
        proxy_status_line.clear();
    }

    // Not an interim answer, nor a redirect that is followed.
    bool is_final() const {
        long status = 0;
        curl->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200) return false;
        if (!is_followed(status)) return true;
        for (const auto& h : head.headers)
            if (h.name.size() == 8 && starts_with_ignoring_case(h.name, "location") && !h.value.empty()) return false;
        return true;
    }

    Status send_head() {
        head_sent = true;
        long status = 0;
        curl->easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        head.status = static_cast<int>(status);
        for (const auto& h : head.headers)
            if (starts_with_ignoring_case(h.name, "content-length") && h.name.size() == 14)
                head.content_length = decimal(h.value);
        return sink->head(head);
    }
};

// libcurl hands over every header line of every answer, redirects
// included; a status line starts a new answer.
size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        t.head.headers.clear();
        t.header_bytes = 0;
        // The server's status is not known yet only while a proxy answers.
        long status = 0;
        t.curl->easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        if (status == 0) t.proxy_status_line.assign(line.substr(0, std::min<std::size_t>(line.size(), 256)));
    }
    t.header_bytes += line.size();
    if (t.header_bytes > HttpClient::kMaxHeaderBytes) {
        t.headers_too_large = true;
        return 0;
    }
    if (auto colon = line.find(':'); colon != std::string_view::npos && !line.starts_with("HTTP/"))
        t.head.headers.push_back({std::string(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1)))});
    // The blank line ends an answer's head: hand it over now unless it is an
    // interim answer or a redirect libcurl is about to follow, so that the
    // sink knows the status even when no body byte ever comes.
    if (trim(line).empty() && !t.head_sent && t.is_final()) {
        if (auto s = t.send_head(); !s) {
            t.sink_error = s.error();
            return 0;
        }
    }
    return line.size();
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    if (!t.head_sent) {
        // The body of a redirect that is followed is nobody's answer.
        if (!t.is_final()) return size * count;
        if (auto s = t.send_head(); !s) {
            t.sink_error = s.error();
            return 0;
        }
    }
    if (auto s = t.sink->body(std::string_view(data, size * count)); !s) {
        t.sink_error = s.error();
        return 0;
    }
    return size * count;
}

// The kind of failure a libcurl code stands for.
HttpFailure failure_of(CURLcode code) {
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return HttpFailure::BadAddress;
    case CURLE_FAILED_INIT:
    case CURLE_OUT_OF_MEMORY:
        return HttpFailure::CannotStart;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
        return HttpFailure::CannotResolve;
    case CURLE_COULDNT_CONNECT:
        return HttpFailure::CannotConnect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
        return HttpFailure::Tls;
    case CURLE_OPERATION_TIMEDOUT:
        return HttpFailure::TimedOut;
    case CURLE_TOO_MANY_REDIRECTS:
        return HttpFailure::TooManyRedirects;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING:
        return HttpFailure::InvalidResponse;
    case CURLE_GOT_NOTHING:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return HttpFailure::ConnectionLost;
    case CURLE_PARTIAL_FILE:
        return HttpFailure::BodyCutShort;
    default:
        return HttpFailure::Other;
    }
}

// What a failed transfer says, in the common kinds.
HttpFailureFacts failure_facts(CURLcode code, const Transfer& t, const char* message) {
    HttpFailureFacts facts;
    facts.kind = failure_of(code);
    facts.stage = t.head_sent ? HttpStage::Body : HttpStage::Request;
    facts.detail = message[0] ? message : t.curl->easy_strerror(code);
    // libcurl refuses a single header line over 100 KiB as "out of memory".
    if (code == CURLE_OUT_OF_MEMORY && !t.head_sent) facts.kind = HttpFailure::HeadersTooLarge;
    return facts;
}

struct UrlCleanup {
    const CurlLibrary* curl;
    void operator()(CURLU* url) const { curl->url_cleanup(url); }
};

// Where a followed redirect leads, if libcurl's own parser takes it as an
// absolute address: its scheme, lower case.
std::optional<std::string> scheme_of(const CurlLibrary& curl, const char* url) {
    std::unique_ptr<CURLU, UrlCleanup> parsed(curl.url(), UrlCleanup{&curl});
    if (!parsed || curl.url_set(parsed.get(), CURLUPART_URL, url, 0) != CURLUE_OK) return std::nullopt;
    char* scheme = nullptr;
    if (curl.url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK || !scheme) return std::nullopt;
    std::string out(scheme);
    curl.free(scheme);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace

CurlHttpClient::CurlHttpClient(std::optional<std::filesystem::path> ca_file, ProxyLookup proxies)
    : ca_file_(std::move(ca_file)), proxies_(std::move(proxies)) {}

Status CurlHttpClient::get(const HttpRequest& request, HttpResponseSink& sink) const {
    const char* protocols = request.allow_plain_http ? "http,https" : "https";
    const bool https = starts_with_ignoring_case(request.url, "https://");
    if (!https && starts_with_ignoring_case(request.url, "http://") && !request.allow_plain_http)
        return http_failed(request, HttpFailure::PlainHttpRefused);
    if (!https && !starts_with_ignoring_case(request.url, "http://"))
        return http_failed(request, HttpFailure::BadAddress);
    // libcurl would send a line break inside a header as it is.
    if (auto checked = check_request_headers(request); !checked) return checked;

    const Result<const CurlLibrary*> library = curl_library();
    if (!library) return http_failed(request, HttpFailure::CannotStart, library.error().message);
    const CurlLibrary& curl = **library;
    std::unique_ptr<CURL, EasyCleanup> easy(curl.easy_init(), EasyCleanup{&curl});
    if (!easy) return http_failed(request, HttpFailure::CannotStart, "curl_easy_init failed");
    std::unique_ptr<curl_slist, SlistFree> headers(nullptr, SlistFree{&curl});
    bool has_accept = false;
    const auto append = [&](const std::string& line) {
        curl_slist* grown = curl.slist_append(headers.get(), line.c_str());
        if (!grown) return false;
        headers.release();
        headers.reset(grown);
        return true;
    };
    for (const auto& h : request.headers) {
        has_accept = has_accept || (starts_with_ignoring_case(h.name, "accept") && h.name.size() == 6);
        if (!append(h.name + ": " + h.value))
            return http_failed(request, HttpFailure::CannotStart, "out of memory");
    }
    // libcurl would add "Accept: */*" of its own; the request says what is sent.
    if (!has_accept && !append("Accept:"))
        return http_failed(request, HttpFailure::CannotStart, "out of memory");

    Transfer t;
    t.curl = &curl;
    t.easy = easy.get();
    t.sink = &sink;
    char message[CURL_ERROR_SIZE] = {};
    CURL* e = easy.get();
    const long stall = static_cast<long>(request.stall_limit.count());
    const char* ca = ca_file_ ? ca_file_->c_str() : nullptr;
    curl.easy_setopt(e, CURLOPT_HTTPGET, 1L);
    curl.easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
    curl.easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols);
    // Redirects are followed here, one transfer per hop, so that each hop
    // asks the system for its own proxy.
    curl.easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // TLS 1.2 at least, as the Windows client asks of WinHTTP, whatever the
    // system's OpenSSL configuration allows.
    curl.easy_setopt(e, CURLOPT_SSLVERSION, CURL_SSLVERSION_TLSv1_2);
    curl.easy_setopt(e, CURLOPT_SSL_VERIFYPEER, request.tls.accept_invalid_certs ? 0L : 1L);
    curl.easy_setopt(e, CURLOPT_SSL_VERIFYHOST, request.tls.accept_invalid_hostnames ? 0L : 2L);
    if (ca) curl.easy_setopt(e, CURLOPT_CAINFO, ca);
    curl.easy_setopt(e, CURLOPT_CONNECTTIMEOUT, stall);
    curl.easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl.easy_setopt(e, CURLOPT_LOW_SPEED_TIME, stall);
    curl.easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl.easy_setopt(e, CURLOPT_BUFFERSIZE, static_cast<long>(kReceiveBuffer));
    curl.easy_setopt(e, CURLOPT_ERRORBUFFER, message);
    curl.easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
    curl.easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl.easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
    curl.easy_setopt(e, CURLOPT_WRITEDATA, &t);

    std::string url = request.url;
    for (int redirects = 0;; ++redirects) {
        auto routes = proxy_routes(proxies_, url);
        if (!routes) return http_failed(request, routes.error());

        // The first route that reaches its proxy (or the server) carries
        // the hop; should none, the first route's failure is the one told.
        std::optional<HttpFailureFacts> unreached;
        bool carried = false;
        for (const ProxyRoute& route : *routes) {
            t.start_hop();
            message[0] = '\0';
            curl.easy_setopt(e, CURLOPT_URL, url.c_str());
            use_route(curl, e, route, ca);
            const CURLcode code = curl.easy_perform(e);
            if (t.sink_error) return std::unexpected(*t.sink_error);
            if (t.headers_too_large) return http_failed(request, HttpFailure::HeadersTooLarge);
            if (code == CURLE_OK) {
                carried = true;
                break;
            }
            HttpFailureFacts facts = failure_facts(code, t, message);
            if (code == CURLE_URL_MALFORMAT && redirects > 0) facts.kind = HttpFailure::BadRedirect;
            describe_proxy_failure(curl, e, code, route, t.proxy_status_line, facts);
            if (t.head_sent || !unreachable(facts)) return http_failed(request, facts);
            if (!unreached) unreached = std::move(facts);
        }
        if (!carried) return http_failed(request, *unreached);
        if (t.head_sent) return {};

        long status = 0;
        curl.easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        if (!is_followed(status) || t.is_final()) return t.send_head();  // an answer without a body
        if (redirects == kMaxRedirects) return http_failed(request, HttpFailure::TooManyRedirects);
        const char* to = nullptr;
        curl.easy_getinfo(e, CURLINFO_REDIRECT_URL, &to);
        const std::optional<std::string> scheme = to ? scheme_of(curl, to) : std::nullopt;
        if (!scheme) return http_failed(request, HttpFailure::BadRedirect);
        if (*scheme != "https" && !(*scheme == "http" && request.allow_plain_http))
            return http_redirect_refused(request, to);
        url = to;
    }
}

} // namespace velmora::linux_platform
