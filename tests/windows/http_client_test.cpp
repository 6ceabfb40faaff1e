// The WinHTTP client against the loopback update server and the recording
// proxy that tests/windows/http-run.sh starts (their ports and files come
// through the environment), with the test CA trusted by Wine's real
// certificate checks.
// Where that server cannot misbehave the way a case needs (show the exact
// bytes of a request, end a body early, never answer), a socket of the test
// itself plays the server.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/windows/http_client.hpp"
#include "platform/windows/proxy_choice.hpp"
#include "platform/windows/url_parser.hpp"
#include "support.hpp"
#include "updater/update_client.hpp"
#include "updater/update_texts.hpp"

namespace velmora::windows_platform {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// --- the loopback server of http-run.sh -----------------------------------------

struct Loopback {
    int trusted = 0;
    int untrusted = 0;
    int other_host = 0;
    int expired = 0;
    int plain = 0;
    int tls11 = 0;
    std::filesystem::path log;
    std::filesystem::path files;
};

std::optional<Loopback> loopback_from_environment() {
    const auto text = [](const char* name) -> std::optional<std::string> {
        const char* value = std::getenv(name);
        if (!value || !*value) return std::nullopt;
        return std::string(value);
    };
    auto log = text("VELMORA_HTTP_LOG");
    auto files = text("VELMORA_HTTP_FILES");
    if (!log || !files) return std::nullopt;
    Loopback l;
    for (auto [name, port] : {std::pair{"VELMORA_HTTP_PORT_TRUSTED", &l.trusted},
                              std::pair{"VELMORA_HTTP_PORT_UNTRUSTED", &l.untrusted},
                              std::pair{"VELMORA_HTTP_PORT_OTHER_HOST", &l.other_host},
                              std::pair{"VELMORA_HTTP_PORT_EXPIRED", &l.expired},
                              std::pair{"VELMORA_HTTP_PORT_PLAIN", &l.plain},
                              std::pair{"VELMORA_HTTP_PORT_TLS11", &l.tls11}}) {
        auto value = text(name);
        if (!value) return std::nullopt;
        *port = std::stoi(*value);
    }
    l.log = *log;
    l.files = *files;
    return l;
}

// Keeps the answer as it arrives; can refuse the head, or the body once it
// has a given number of bytes.
struct RecordingSink final : HttpResponseSink {
    int heads = 0;
    HttpResponseHead answer;
    std::string bytes;
    int chunks = 0;
    std::optional<std::string> refuse_head;
    std::optional<std::size_t> refuse_body_at;
    int calls_after_refusal = 0;
    bool refused = false;

    Status head(const HttpResponseHead& h) override {
        if (refused) ++calls_after_refusal;
        ++heads;
        answer = h;
        if (refuse_head) {
            refused = true;
            return fail(*refuse_head);
        }
        return {};
    }
    Status body(std::string_view chunk) override {
        if (refused) ++calls_after_refusal;
        ++chunks;
        bytes.append(chunk);
        if (refuse_body_at && bytes.size() >= *refuse_body_at) {
            refused = true;
            return fail("the package is larger than announced");
        }
        return {};
    }
    std::optional<std::string> header(std::string_view name) const {
        for (const HttpHeader& h : answer.headers)
            if (h.name == name) return h.value;
        return std::nullopt;
    }
};

class WinHttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto l = loopback_from_environment();
        ASSERT_TRUE(l) << "run through tests/windows/http-run.sh, which starts the update server";
        net_ = *l;
    }

    static std::string https(int port, std::string_view path) {
        return "https://127.0.0.1:" + std::to_string(port) + std::string(path);
    }
    static std::string http(int port, std::string_view path) {
        return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
    }
    // A query no other request of the run has, so the log tells this
    // request apart (the server routes on the path alone).
    static std::string tagged(std::string_view path) {
        return std::string(path) + "?tag=" + windows_test::unique_name("r");
    }

    HttpRequest request(std::string url) const {
        HttpRequest r;
        r.url = std::move(url);
        r.stall_limit = 20s;
        return r;
    }

    // Every request the server received whose path (query included) is `path`.
    std::vector<json> logged(std::string_view path) const {
        std::vector<json> out;
        std::ifstream in(net_.log);
        std::string line;
        while (std::getline(in, line)) {
            json entry = json::parse(line, nullptr, false);
            if (!entry.is_discarded() && entry.value("path", "") == path) out.push_back(std::move(entry));
        }
        return out;
    }
    std::size_t logged_ending_with(std::string_view tail) const {
        std::size_t n = 0;
        std::ifstream in(net_.log);
        std::string line;
        while (std::getline(in, line)) {
            json entry = json::parse(line, nullptr, false);
            if (!entry.is_discarded() && entry.value("path", "").ends_with(tail)) ++n;
        }
        return n;
    }

    std::string served(std::string_view name) const {
        std::ifstream in(net_.files / name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    Loopback net_;
    WinHttpClient client_;
};

// --- a server of the test's own --------------------------------------------------

struct WinsockUser {
    WinsockUser() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockUser() { WSACleanup(); }
};

SOCKET listening_socket(int* port) {
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    *port = ntohs(address.sin_port);
    return s;
}

// Waits up to 100 ms for the socket to become readable.
bool readable(SOCKET s) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval wait{0, 100'000};
    return select(0, &set, nullptr, nullptr, &wait) == 1;
}

// Takes one connection, keeps the request head it receives and answers with
// `answer`; then closes, or with `hold_open` keeps the connection until the
// client leaves. An empty answer with `hold_open` is a server that never says
// anything.
class OneShotServer {
public:
    OneShotServer(std::string answer, bool hold_open) : answer_(std::move(answer)), hold_open_(hold_open) {
        listener_ = listening_socket(&port_);
        listen(listener_, 1);
        thread_ = std::thread([this] { serve(); });
    }
    ~OneShotServer() {
        stop_ = true;
        thread_.join();
        closesocket(listener_);
    }
    int port() const { return port_; }
    std::string request() {
        std::lock_guard lock(mutex_);
        return request_;
    }

private:
    void serve() {
        while (!stop_ && !readable(listener_)) {
        }
        if (stop_) return;
        SOCKET client = accept(listener_, nullptr, nullptr);
        char buffer[4096];
        std::string received;
        while (!stop_ && received.find("\r\n\r\n") == std::string::npos) {
            if (!readable(client)) continue;
            int n = recv(client, buffer, sizeof buffer, 0);
            if (n <= 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        {
            std::lock_guard lock(mutex_);
            request_ = received;
        }
        if (!answer_.empty()) send(client, answer_.data(), static_cast<int>(answer_.size()), 0);
        // Until the client closes (recv gives 0) or the test ends.
        while (hold_open_ && !stop_) {
            if (readable(client) && recv(client, buffer, sizeof buffer, 0) <= 0) break;
        }
        closesocket(client);
    }

    WinsockUser winsock_;
    std::string answer_;
    bool hold_open_;
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string request_;
    std::thread thread_;
};

// --- the tests --------------------------------------------------------------------

TEST_F(WinHttpClientTest, SendsTheRequestHeadersAndNoAgentOrAcceptOfItsOwn) {
    const std::string path = tagged("/status/204");
    HttpRequest r = request(https(net_.trusted, path));
    r.headers = {{"Accept", "application/json"}, {"User-Agent", "Velmora/0.1.2 (Windows)"}, {"X-Velmora-Test", "1"}};
    RecordingSink sink;
    auto got = client_.get(r, sink);
    ASSERT_TRUE(got) << got.error().message;

    auto seen = logged(path);
    ASSERT_EQ(seen.size(), 1u);
    const json& headers = seen[0]["headers"];
    EXPECT_EQ(headers.value("Accept", ""), "application/json");
    EXPECT_EQ(headers.value("User-Agent", ""), "Velmora/0.1.2 (Windows)");
    EXPECT_EQ(headers.value("X-Velmora-Test", ""), "1");
    EXPECT_EQ(headers.value("Host", ""), "127.0.0.1:" + std::to_string(net_.trusted));
    // Besides these, only what WinHTTP needs for the connection itself.
    for (const auto& [name, value] : headers.items()) {
        static const std::set<std::string> allowed{"Accept", "User-Agent", "X-Velmora-Test", "Host", "Connection"};
        EXPECT_TRUE(allowed.contains(name)) << name << ": " << value;
    }
}

// The server's log keeps one value per name; the raw bytes show a name
// given twice, and that nothing is added when the request names no agent.
TEST_F(WinHttpClientTest, SendsExactlyTheGivenHeaderLines) {
    OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false);
    HttpRequest r = request(http(server.port(), "/exact?x=1#not-sent"));
    r.allow_plain_http = true;
    r.headers = {{"X-Trace", "a"}, {"X-Trace", "b"}};
    RecordingSink sink;
    auto got = client_.get(r, sink);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(sink.bytes, "ok");

    const std::string raw = server.request();
    ASSERT_TRUE(raw.starts_with("GET /exact?x=1 HTTP/1.1\r\n")) << raw;
    std::multiset<std::string> lines;
    for (std::size_t at = raw.find("\r\n") + 2, end; (end = raw.find("\r\n", at)) != std::string::npos && end > at;
         at = end + 2)
        lines.insert(raw.substr(at, end - at));
    lines.erase("Connection: Keep-Alive");
    EXPECT_EQ(lines, (std::multiset<std::string>{"X-Trace: a", "X-Trace: b",
                                                  "Host: 127.0.0.1:" + std::to_string(server.port())}))
        << raw;
}

TEST_F(WinHttpClientTest, HandsEveryStatusOverWithHeadersAndBody) {
    for (int status : {204, 404, 500}) {
        SCOPED_TRACE(status);
        RecordingSink sink;
        auto got = client_.get(request(https(net_.trusted, "/status/" + std::to_string(status))), sink);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(sink.heads, 1);
        EXPECT_EQ(sink.answer.status, status);
        EXPECT_EQ(sink.header("Content-Type"), "text/plain; charset=utf-8");
        // The server announces its text for 204 as well; a 204 has no body
        // all the same, and that is no early end of one.
        const std::string text = "status " + std::to_string(status);
        EXPECT_EQ(sink.bytes, status == 204 ? "" : text);
        EXPECT_EQ(sink.answer.content_length, text.size());
    }
}

TEST_F(WinHttpClientTest, StreamsALargeFileExactly) {
    const std::string expected = served("large.bin");
    ASSERT_GT(expected.size(), 3'000'000u);
    RecordingSink sink;
    auto got = client_.get(request(https(net_.trusted, "/files/large.bin")), sink);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(sink.answer.status, 200);
    EXPECT_EQ(sink.answer.content_length, expected.size());
    EXPECT_EQ(sink.header("Content-Length"), std::to_string(expected.size()));
    EXPECT_EQ(sink.bytes.size(), expected.size());
    EXPECT_TRUE(sink.bytes == expected) << "the bytes differ";
    // Handed over as it arrives, not collected first.
    EXPECT_GT(sink.chunks, 1);
}

TEST_F(WinHttpClientTest, StallLimitEndsASilentServerButWaitsForASlowOne) {
    {
        SCOPED_TRACE("64 bytes every 150 ms: the whole takes far longer than the limit");
        HttpRequest r = request(https(net_.trusted, "/slow/150/small.json"));
        r.stall_limit = 1s;
        RecordingSink sink;
        auto got = client_.get(r, sink);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(sink.bytes, served("small.json"));
    }
    {
        SCOPED_TRACE("the head, then silence");
        HttpRequest r = request(https(net_.trusted, "/stall"));
        r.stall_limit = 1s;
        RecordingSink sink;
        auto got = client_.get(r, sink);
        ASSERT_FALSE(got);
        EXPECT_EQ(sink.answer.status, 200);
        EXPECT_TRUE(got.error().message.starts_with("error reading response body for url (" + r.url +
                                                    "): operation timed out (nothing received for 1 s): "))
            << got.error().message;
    }
    {
        SCOPED_TRACE("a server that takes the request and never answers");
        OneShotServer server("", true);
        HttpRequest r = request(http(server.port(), "/silent"));
        r.allow_plain_http = true;
        r.stall_limit = 1s;
        RecordingSink sink;
        auto got = client_.get(r, sink);
        ASSERT_FALSE(got);
        EXPECT_EQ(sink.heads, 0);
        EXPECT_TRUE(got.error().message.starts_with("error sending request for url (" + r.url +
                                                    "): operation timed out (nothing received for 1 s): "))
            << got.error().message;
    }
}

TEST_F(WinHttpClientTest, FollowsRedirectsUpToTheLimit) {
    for (int hops : {1, HttpClient::kMaxRedirects}) {
        SCOPED_TRACE(hops);
        RecordingSink sink;
        auto got = client_.get(request(https(net_.trusted, "/redirect/" + std::to_string(hops) + "/files/small.json")),
                               sink);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(sink.heads, 1);
        EXPECT_EQ(sink.answer.status, 200);
        EXPECT_EQ(sink.bytes, served("small.json"));
    }
    // An absolute Location to the same server.
    RecordingSink sink;
    auto got = client_.get(request(https(net_.trusted, "/redirect-to?" + https(net_.trusted, "/status/404"))), sink);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(sink.answer.status, 404);
}

TEST_F(WinHttpClientTest, OneRedirectTooManyFails) {
    const std::string name = windows_test::unique_name("missing");
    const std::string start =
        https(net_.trusted, "/redirect/" + std::to_string(HttpClient::kMaxRedirects + 1) + "/files/" + name);
    RecordingSink sink;
    auto got = client_.get(request(start), sink);
    ASSERT_FALSE(got);
    EXPECT_EQ(sink.heads, 0);
    EXPECT_EQ(got.error().message, "error sending request for url (" + start + "): too many redirects (more than 10)");
    // The first request and ten redirects followed; the eleventh is not.
    EXPECT_EQ(logged_ending_with("/files/" + name), 11u);
}

TEST_F(WinHttpClientTest, PlainHttpOnlyWhenAllowed) {
    const std::string target = http(net_.plain, tagged("/files/small.json"));
    const std::string path = target.substr(target.find("/files/"));
    const std::string redirecting = https(net_.trusted, "/redirect-to?" + target);
    {
        SCOPED_TRACE("plain http address");
        RecordingSink sink;
        auto got = client_.get(request(target), sink);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, "error sending request for url (" + target + "): the address does not use https");
    }
    {
        SCOPED_TRACE("https redirecting to plain http");
        RecordingSink sink;
        auto got = client_.get(request(redirecting), sink);
        ASSERT_FALSE(got);
        EXPECT_EQ(sink.heads, 0);
        EXPECT_EQ(got.error().message,
                  "error sending request for url (" + redirecting + "): a redirect led to " + target + ", which is not https");
    }
    EXPECT_TRUE(logged(path).empty()) << "the refused address was asked for";
    for (const std::string& url : {target, redirecting}) {
        SCOPED_TRACE("allowed: " + url);
        HttpRequest r = request(url);
        r.allow_plain_http = true;
        RecordingSink sink;
        auto got = client_.get(r, sink);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(sink.bytes, served("small.json"));
    }
    EXPECT_EQ(logged(path).size(), 2u);
}

TEST_F(WinHttpClientTest, RequestsThatCannotBeSentSafelyFailBeforeAnyByte) {
    const std::string path = tagged("/files/small.json");
    struct Case {
        const char* what;
        HttpRequest request;
        std::string message;
    };
    HttpRequest header_break = request(https(net_.trusted, path));
    header_break.headers = {{"Accept", "application/json\r\nX-Injected: 1"}};
    HttpRequest ftp = request("ftp://127.0.0.1:" + std::to_string(net_.trusted) + path);
    HttpRequest relative = request(path);
    const Case cases[] = {
        {"header with a line break", header_break,
         "error sending request for url (" + header_break.url +
             "): a request header has no name or holds a line break or NUL character"},
        {"ftp", ftp, "error sending request for url (" + ftp.url + "): not an http or https address"},
        {"relative", relative, "error sending request for url (" + path + "): not an http or https address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecordingSink sink;
        auto got = client_.get(c.request, sink);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, c.message);
    }
    EXPECT_TRUE(logged(path).empty());
}

// The message of a head refused for its size, whoever refused it: Windows'
// WinHTTP itself, or the client (past the limit, or for a line that Wine's
// WinHTTP cut short), each adding its own words.
bool refused_for_header_size(const std::string& message, const std::string& url) {
    return message.starts_with("error sending request for url (" + url +
                               "): the answer's headers are larger than 65536 bytes");
}

TEST_F(WinHttpClientTest, HeadersLargerThanTheLimitFail) {
    {
        SCOPED_TRACE("one header of 1 MiB");
        const std::string url = https(net_.trusted, "/big-header");
        RecordingSink sink;
        auto got = client_.get(request(url), sink);
        ASSERT_FALSE(got);
        EXPECT_EQ(sink.heads, 0);
        EXPECT_TRUE(refused_for_header_size(got.error().message, url)) << got.error().message;
    }
    // Many header lines of 1000 bytes each: 60 stay below 64 KiB, 70 do not.
    for (auto [lines, passes] : {std::pair{60, true}, std::pair{70, false}}) {
        SCOPED_TRACE(std::to_string(lines) + " lines of 1000 bytes");
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
        for (int i = 0; i < lines; ++i) answer += "X-Filler-" + std::to_string(10 + i) + ": " + std::string(985, 'x') + "\r\n";
        answer += "\r\nok";
        OneShotServer server(answer, false);
        HttpRequest r = request(http(server.port(), "/many-headers"));
        r.allow_plain_http = true;
        RecordingSink sink;
        auto got = client_.get(r, sink);
        if (passes) {
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(sink.answer.headers.size(), static_cast<std::size_t>(lines) + 1);
            EXPECT_EQ(sink.bytes, "ok");
            continue;
        }
        ASSERT_FALSE(got);
        EXPECT_EQ(sink.heads, 0);
        EXPECT_TRUE(refused_for_header_size(got.error().message, r.url)) << got.error().message;
    }
}

TEST_F(WinHttpClientTest, AnErrorOfTheSinkStopsTheTransferAndIsReturned) {
    {
        SCOPED_TRACE("refused head");
        RecordingSink sink;
        sink.refuse_head = "not an update answer";
        auto got = client_.get(request(https(net_.trusted, "/files/large.bin")), sink);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, "not an update answer");
        EXPECT_EQ(sink.chunks, 0);
    }
    {
        SCOPED_TRACE("refused body of an answer that never ends");
        RecordingSink sink;
        sink.refuse_body_at = 1 << 20;
        auto got = client_.get(request(https(net_.trusted, "/endless")), sink);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().message, "the package is larger than announced");
        EXPECT_EQ(sink.calls_after_refusal, 0);
        EXPECT_FALSE(sink.answer.content_length);
    }
}

TEST_F(WinHttpClientTest, ABodyCutShortOfItsLengthFails) {
    OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 10\r\nConnection: close\r\n\r\n12345", false);
    HttpRequest r = request(http(server.port(), "/short"));
    r.allow_plain_http = true;
    RecordingSink sink;
    auto got = client_.get(r, sink);
    ASSERT_FALSE(got);
    EXPECT_EQ(sink.answer.content_length, 10u);
    EXPECT_EQ(got.error().message, "error reading response body for url (" + r.url +
                                       "): the connection closed before the whole body arrived: 5 of 10 bytes received");
}

TEST_F(WinHttpClientTest, ConnectionRefusedNamesTheAddress) {
    WinsockUser winsock;
    int port = 0;
    closesocket(listening_socket(&port));  // a port nobody listens on
    const std::string url = https(port, "/files/small.json");
    RecordingSink sink;
    auto got = client_.get(request(url), sink);
    ASSERT_FALSE(got);
    // The common words, then the system's for the code.
    const std::string expected =
        "error sending request for url (" + url + "): could not connect to the server (connection refused or unreachable): ";
    EXPECT_TRUE(got.error().message.starts_with(expected)) << got.error().message;
    EXPECT_GT(got.error().message.size(), expected.size()) << got.error().message;
}

// Wine's WinHTTP reports every refused certificate as a secure channel
// error, so the message cannot tell the cases apart here; which option lets
// which certificate through does. Each server is first reached with relaxed
// checks: the connection that let through must not serve the stricter
// requests after it (WinHTTP does not check a pooled connection again).
TEST_F(WinHttpClientTest, CertificatesAreCheckedUnlessTheRequestSaysOtherwise) {
    struct Case {
        const char* what;
        int port;
        HttpTlsOptions tls;
        bool passes;
    };
    const Case cases[] = {
        {"untrusted CA, invalid certificates accepted", net_.untrusted, {true, false}, true},
        {"untrusted CA", net_.untrusted, {}, false},
        {"untrusted CA, invalid host names accepted", net_.untrusted, {false, true}, false},
        {"expired, invalid certificates accepted", net_.expired, {true, false}, true},
        {"expired", net_.expired, {}, false},
        {"expired, invalid host names accepted", net_.expired, {false, true}, false},
        {"other host, invalid host names accepted", net_.other_host, {false, true}, true},
        {"other host", net_.other_host, {}, false},
        {"other host, invalid certificates accepted", net_.other_host, {true, false}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HttpRequest r = request(https(c.port, "/files/small.json"));
        r.tls = c.tls;
        RecordingSink sink;
        auto got = client_.get(r, sink);
        if (c.passes) {
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(sink.bytes, served("small.json"));
            continue;
        }
        ASSERT_FALSE(got);
        EXPECT_EQ(sink.heads, 0);
        EXPECT_TRUE(got.error().message.starts_with("error sending request for url (" + r.url + "): TLS handshake failed: "))
            << got.error().message;
    }
}

// Only TLS 1.2 and newer: a server that offers nothing newer than TLS 1.1
// is refused before any request reaches it, with relaxed certificate checks
// too (the version is no certificate check).
TEST_F(WinHttpClientTest, AServerOfferingOnlyTls11IsRefused) {
    for (HttpTlsOptions tls : {HttpTlsOptions{}, HttpTlsOptions{true, true}}) {
        SCOPED_TRACE(tls.accept_invalid_certs ? "any certificate" : "checked certificate");
        const std::string path = tagged("/files/small.json");
        HttpRequest r = request(https(net_.tls11, path));
        r.tls = tls;
        RecordingSink sink;
        auto got = client_.get(r, sink);
        ASSERT_FALSE(got) << "TLS 1.1 was accepted";
        EXPECT_EQ(sink.heads, 0);
        EXPECT_TRUE(got.error().message.starts_with("error sending request for url (" + r.url + "): TLS handshake failed: "))
            << got.error().message;
        EXPECT_TRUE(logged(path).empty());
    }
}

// A server's 407 is its status like any other, whatever it offers: one
// request, no Windows sign-in, and for the update check an endpoint without
// a release (fault pinned: the client armed NTLM/Negotiate on any 407 with
// Proxy-Authenticate and asked again, handing the user's sign-in to whoever
// answered; under Wine the server got the request four times). Straight,
// and along a route WinHTTP chose that went straight: Wine takes WinHTTP's
// automatic proxy and goes straight, as Windows does where a PAC file
// answers DIRECT.
TEST_F(WinHttpClientTest, AServerAsking407ForWindowsSignInGetsItsStatusAndNoSignIn) {
    using Proxies = WinHttpClient::Proxies;
    struct Case {
        const char* what;
        Proxies proxies;
        bool plain;
    };
    const Case cases[] = {
        {"straight", Proxies::System, false},
        {"straight, plain http", Proxies::System, true},
        {"WinHTTP's choice, DIRECT", Proxies::WinHttpAutomatic, false},
        {"WinHTTP's choice, DIRECT, plain http", Proxies::WinHttpAutomatic, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const WinHttpClient client(c.proxies);
        const auto url = [&](const std::string& path) {
            return c.plain ? http(net_.plain, path) : https(net_.trusted, path);
        };
        const auto expect_one_request_without_credentials = [&](const std::string& path) {
            const auto seen = logged(path);
            ASSERT_EQ(seen.size(), 1u);
            for (const char* name : {"Authorization", "Proxy-Authorization"})
                EXPECT_FALSE(seen[0]["headers"].contains(name)) << name;
        };

        const std::string path = tagged("/proxy-sign-in");
        HttpRequest r = request(url(path));
        r.allow_plain_http = c.plain;
        RecordingSink sink;
        auto got = client.get(r, sink);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(sink.answer.status, 407);
        EXPECT_EQ(sink.header("Proxy-Authenticate"), "NTLM");
        EXPECT_EQ(sink.bytes, "status 407");
        expect_one_request_without_credentials(path);

        const std::string endpoint = tagged("/proxy-sign-in");
        updater::Settings s;
        s.pubkey = "key";
        s.endpoints = {url(endpoint)};
        s.dangerous_insecure_transport_protocol = c.plain;
        auto updates = updater::UpdateClient::create(s, "0.1.2", "Velmora", "velmora-desktop/0.1.2", {},
                                                     updater::BuildMark::of("windows", "x86_64", "nsis"));
        ASSERT_TRUE(updates) << updates.error().message;
        auto checked = updates->check(client, IUriParser{});
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error().message, updater::kNoValidRelease);
        expect_one_request_without_credentials(endpoint);
    }
}

// --- the proxy the user's settings name -------------------------------------------
// Wine's WinHTTP has no automatic proxy (it takes the access type and then
// goes straight), so under Wine the client reads the user's settings itself,
// and these tests run that path against the prefix's own Internet Settings.
// Wine also takes the proxy for the server when both have the same host name
// (it compares names, not ports), so the server is asked for as "localhost"
// while the proxy listens on 127.0.0.1.

struct ProxyNet {
    int open = 0, ntlm = 0, forbid = 0, close = 0, down = 0;
    std::filesystem::path log;
};

std::optional<ProxyNet> proxies_from_environment() {
    ProxyNet p;
    for (auto [name, port] : {std::pair{"VELMORA_PROXY_PORT_OPEN", &p.open}, std::pair{"VELMORA_PROXY_PORT_NTLM", &p.ntlm},
                              std::pair{"VELMORA_PROXY_PORT_FORBID", &p.forbid},
                              std::pair{"VELMORA_PROXY_PORT_CLOSE", &p.close},
                              std::pair{"VELMORA_PROXY_PORT_DOWN", &p.down}}) {
        const char* value = std::getenv(name);
        if (!value || !*value) return std::nullopt;
        *port = std::stoi(value);
    }
    const char* log = std::getenv("VELMORA_PROXY_LOG");
    if (!log || !*log) return std::nullopt;
    p.log = log;
    return p;
}

// The user's Internet Settings as Windows keeps them: the binary value
// DefaultConnectionSettings that the Internet Options dialog writes and
// WinHttpGetIEProxyConfigForCurrentUser reads. What was there before comes
// back when this goes.
class InternetSettings {
public:
    InternetSettings() {
        RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_,
                        nullptr);
        DWORD size = 0;
        if (RegQueryValueExW(key_, kValue, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS) {
            saved_.emplace(size, '\0');
            RegQueryValueExW(key_, kValue, nullptr, nullptr, reinterpret_cast<BYTE*>(saved_->data()), &size);
        }
    }
    ~InternetSettings() {
        if (saved_)
            RegSetValueExW(key_, kValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(saved_->data()),
                           static_cast<DWORD>(saved_->size()));
        else
            RegDeleteValueW(key_, kValue);
        RegCloseKey(key_);
    }
    InternetSettings(const InternetSettings&) = delete;
    InternetSettings& operator=(const InternetSettings&) = delete;

    // "Use a proxy server" with its exceptions; nothing detected automatically.
    void manual(const std::string& proxy, const std::string& bypass) { write(kProxy, proxy, bypass, ""); }
    // "Use automatic configuration script".
    void script(const std::string& url) { write(kScript, "", "", url); }

private:
    static constexpr const wchar_t* kKey =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
    static constexpr const wchar_t* kValue = L"DefaultConnectionSettings";
    static constexpr DWORD kDirect = 1, kProxy = 2, kScript = 4;

    void write(DWORD flags, const std::string& proxy, const std::string& bypass, const std::string& script_url) {
        std::string blob;
        const auto dword = [&](DWORD v) {
            for (int i = 0; i < 4; ++i) blob += static_cast<char>((v >> (8 * i)) & 0xFF);
        };
        const auto text = [&](const std::string& s) {
            dword(static_cast<DWORD>(s.size()));
            blob += s;
        };
        dword(0x46);  // the layout's version
        dword(++counter_);
        dword(kDirect | flags);
        text(proxy);
        text(bypass);
        text(script_url);
        blob.append(32, '\0');  // the last detection's results: none
        ASSERT_EQ(RegSetValueExW(key_, kValue, 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()),
                                 static_cast<DWORD>(blob.size())),
                  ERROR_SUCCESS);
    }

    HKEY key_ = nullptr;
    std::optional<std::string> saved_;
    DWORD counter_ = 100;
};

class WinHttpProxyTest : public WinHttpClientTest {
protected:
    void SetUp() override {
        WinHttpClientTest::SetUp();
        auto p = proxies_from_environment();
        ASSERT_TRUE(p) << "run through tests/windows/http-run.sh, which starts the recording proxy";
        proxy_ = *p;
    }

    static std::string via(int port) { return "127.0.0.1:" + std::to_string(port); }
    std::string at_localhost(int port, std::string_view path) const {
        return "https://localhost:" + std::to_string(port) + std::string(path);
    }

    // The targets asked of the proxy's listener on `port`, oldest first.
    std::vector<std::string> tunnels(int port) const {
        std::vector<std::string> out;
        std::ifstream in(proxy_.log);
        std::string line;
        while (std::getline(in, line)) {
            json entry = json::parse(line, nullptr, false);
            if (!entry.is_discarded() && entry.value("port", 0) == port) out.push_back(entry.value("target", ""));
        }
        return out;
    }

    ProxyNet proxy_;
    InternetSettings settings_;
};

TEST_F(WinHttpProxyTest, UnderWineTheClientReadsTheSettingsItself) {
    if (!windows_test::under_wine()) GTEST_SKIP() << "Windows 8.1 and later leave it to WinHTTP";
    EXPECT_FALSE(ProxySessions::automatic_available());
}

// Each hop asks for its proxy; the bytes come through the tunnel whole.
TEST_F(WinHttpProxyTest, TheManualProxyOfTheSettingsCarriesEveryHop) {
    settings_.manual(via(proxy_.open), "");
    const std::size_t before = tunnels(proxy_.open).size();
    const std::string path = tagged("/redirect/1/files/small.json");
    RecordingSink sink;
    auto got = client_.get(request(at_localhost(net_.trusted, path)), sink);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(sink.bytes, served("small.json"));
    const auto seen = tunnels(proxy_.open);
    ASSERT_EQ(seen.size(), before + 2);
    EXPECT_EQ(seen.back(), "localhost:" + std::to_string(net_.trusted));
    EXPECT_EQ(logged(path).size(), 1u);
}

// Which addresses go through the proxy: the exceptions, the proxy per
// protocol, the first proxy of a list that connects, a PAC file.
TEST_F(WinHttpProxyTest, TheSettingsDecideWhatGoesThroughTheProxy) {
    struct Case {
        const char* what;
        std::string proxy, bypass, script;  // the settings
        std::string url;
        bool through;  // the open proxy's log grows
    };
    const std::string to_localhost = at_localhost(net_.trusted, "/files/small.json");
    const std::string to_loopback = https(net_.trusted, "/files/small.json");
    const std::string pac = http(net_.plain, "/files/proxy.pac");
    const Case cases[] = {
        {"an exception", via(proxy_.open), "localhost", "", to_localhost, false},
        {"local names", via(proxy_.open), "<local>", "", to_localhost, false},
        {"an exception for another port", via(proxy_.open), "*.example;localhost:1", "", to_localhost, true},
        {"a proxy for http only", "http=" + via(proxy_.open), "", "", to_localhost, false},
        {"a proxy for https", "http=" + via(proxy_.down) + ";https=" + via(proxy_.open), "", "", to_localhost, true},
        {"the first proxy down", via(proxy_.down) + ";" + via(proxy_.open), "", "", to_localhost, true},
        {"a PAC file: through the proxy", "", "", pac, to_localhost, true},
        {"a PAC file: DIRECT", "", "", pac, to_loopback, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.script.empty())
            settings_.manual(c.proxy, c.bypass);
        else
            settings_.script(c.script);
        const std::size_t before = tunnels(proxy_.open).size();
        RecordingSink sink;
        auto got = client_.get(request(c.url), sink);
        ASSERT_TRUE(got) << got.error().message;
        EXPECT_EQ(sink.bytes, served("small.json"));
        EXPECT_EQ(tunnels(proxy_.open).size(), before + (c.through ? 1 : 0));
    }
}

// A refusing proxy is named, with what it said where WinHTTP tells it. Wine
// reports a tunnel the proxy refused as a failed TLS handshake, where Windows
// gives the proxy's answer; plain http shows the answer under Wine too.
TEST_F(WinHttpProxyTest, AProxyThatRefusesIsAnErrorThatNamesIt) {
    const bool wine = windows_test::under_wine();
    struct Case {
        const char* what;
        int proxy;
        bool plain;
        std::string message;  // the start, after "error sending request for url (<url>): "
    };
    const Case cases[] = {
        {"nothing listens", proxy_.down, false,
         "could not connect to the proxy " + via(proxy_.down) + " (connection refused or unreachable): "},
        {"closed without a word", proxy_.close, false,
         "the proxy " + via(proxy_.close) + " closed the connection without answering"},
        {"403", proxy_.forbid, false,
         wine ? "TLS handshake failed (through the proxy " + via(proxy_.forbid) + "): "
              : "the proxy " + via(proxy_.forbid) + " refused to carry the request: 403 Forbidden"},
        {"407 for Windows sign-in", proxy_.ntlm, false,
         wine ? "TLS handshake failed (through the proxy " + via(proxy_.ntlm) + "): "
              : "the proxy " + via(proxy_.ntlm) + " refused to carry the request: 407 Proxy Authentication Required"},
        {"407 for Windows sign-in, plain http", proxy_.ntlm, true,
         "the proxy " + via(proxy_.ntlm) + " refused to carry the request: 407 Proxy Authentication Required"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        settings_.manual(via(c.proxy), "");
        HttpRequest r = request(c.plain ? "http://localhost:" + std::to_string(net_.plain) + "/files/small.json"
                                        : at_localhost(net_.trusted, "/files/small.json"));
        r.allow_plain_http = c.plain;
        const std::size_t before = tunnels(c.proxy).size();
        RecordingSink sink;
        auto got = client_.get(r, sink);
        ASSERT_FALSE(got);
        EXPECT_EQ(sink.heads, 0);
        const std::string expected = "error sending request for url (" + r.url + "): " + c.message;
        EXPECT_TRUE(got.error().message.starts_with(expected)) << got.error().message;
        // Asked for Windows sign-in, the client asks again with the user's
        // own credentials (Wine, without a domain, has none to give).
        if (c.plain) {
            EXPECT_GT(tunnels(c.proxy).size(), before + 1);
        }
    }
}

// Once the tunnel stands, every answer is the server's: its 407 is its
// status, gets no sign-in and does not read as the proxy refusing (fault
// pinned: it was told as the proxy's refusal, after the server had been
// offered the user's sign-in).
TEST_F(WinHttpProxyTest, AServers407InsideTheTunnelIsItsStatus) {
    settings_.manual(via(proxy_.open), "");
    const std::size_t before = tunnels(proxy_.open).size();
    const std::string path = tagged("/proxy-sign-in");
    RecordingSink sink;
    auto got = client_.get(request(at_localhost(net_.trusted, path)), sink);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(sink.answer.status, 407);
    EXPECT_EQ(tunnels(proxy_.open).size(), before + 1);
    const auto seen = logged(path);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0]["headers"].contains("Authorization"));
}

// A refusing proxy is a transport failure of the check: the next endpoint
// (here one the exceptions send straight) is asked.
TEST_F(WinHttpProxyTest, TheCheckGoesOnToTheNextEndpoint) {
    settings_.manual(via(proxy_.down), "127.0.0.1");
    updater::Settings s;
    s.pubkey = "key";
    auto check = [&](std::vector<std::string> endpoints) {
        s.endpoints = std::move(endpoints);
        auto client = updater::UpdateClient::create(s, "0.1.2", "Velmora", "velmora-desktop/0.1.2", {},
                                                    updater::BuildMark::of("windows", "x86_64", "nsis"));
        EXPECT_TRUE(client);
        return client->check(client_, IUriParser{});
    };
    const std::string through = at_localhost(net_.trusted, "/files/manifest.json");
    auto alone = check({through});
    ASSERT_FALSE(alone);
    EXPECT_TRUE(alone.error().message.starts_with("error sending request for url (" + through +
                                                  "): could not connect to the proxy " + via(proxy_.down)))
        << alone.error().message;
    auto offered = check({through, https(net_.trusted, "/files/manifest.json")});
    ASSERT_TRUE(offered) << offered.error().message;
    ASSERT_TRUE(*offered);
    EXPECT_EQ((*offered)->version, "1.2.3");
}

// TLS stays between the client and the server: a certificate nobody trusts
// is refused behind the proxy as without one. (Wine's connection pool knew a
// tunnel by its proxy alone and sent this request down the tunnel an earlier
// test opened to the trusted server, which answered it.)
TEST_F(WinHttpProxyTest, AnUntrustedCertificateBehindTheProxyIsStillRefused) {
    settings_.manual(via(proxy_.open), "");
    const std::string path = tagged("/files/small.json");
    const std::string url = at_localhost(net_.untrusted, path);
    RecordingSink sink;
    auto got = client_.get(request(url), sink);
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().message.starts_with("error sending request for url (" + url +
                                                "): TLS handshake failed (through the proxy " + via(proxy_.open) + "): "))
        << got.error().message;
    EXPECT_EQ(tunnels(proxy_.open).back(), "localhost:" + std::to_string(net_.untrusted));
    EXPECT_TRUE(logged(path).empty());
}

// What WinHttpGetProxyForUrl and the settings hand over, read into routes.
TEST(ProxyRoutes, FollowWhatTheProxyResultSays) {
    struct Case {
        const char* what;
        DWORD access;
        const wchar_t* list;
        const wchar_t* bypass;
        const char* host;
        std::vector<std::string> proxies;  // "" straight
    };
    const Case cases[] = {
        {"no proxy", WINHTTP_ACCESS_TYPE_NO_PROXY, nullptr, nullptr, "u.example", {""}},
        {"named, no list", WINHTTP_ACCESS_TYPE_NAMED_PROXY, nullptr, nullptr, "u.example", {""}},
        {"a list, in order", WINHTTP_ACCESS_TYPE_NAMED_PROXY, L"a:1; b:2", nullptr, "u.example", {"a:1", "b:2"}},
        {"a list ending in DIRECT", WINHTTP_ACCESS_TYPE_NAMED_PROXY, L"a:1;DIRECT", nullptr, "u.example", {"a:1", ""}},
        {"bypassed", WINHTTP_ACCESS_TYPE_NAMED_PROXY, L"a:1", L"*.example", "u.example", {""}},
        {"not bypassed", WINHTTP_ACCESS_TYPE_NAMED_PROXY, L"a:1", L"*.test", "u.example", {"a:1"}},
        {"only for http", WINHTTP_ACCESS_TYPE_NAMED_PROXY, L"http=a:1", nullptr, "u.example", {""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> got;
        for (const ProxyRoute& r : routes_of_proxy_info(c.access, c.list, c.bypass, "https", c.host, 443)) {
            EXPECT_FALSE(r.automatic);
            got.push_back(r.proxy);
        }
        EXPECT_EQ(got, c.proxies);
    }
}

// Which answers are the proxy's, for routes Wine cannot take (WinHTTP's
// own choice of a proxy): over https only one before the server's
// certificate, over plain http only a named proxy's.
TEST(ProxyRoutes, OnlyAProxysOwnAnswerIsTheProxys) {
    struct Case {
        const char* what;
        ProxyRoute route;
        bool https, tunnel_up;
        bool proxys;
    };
    const ProxyRoute straight{}, named{false, "proxy.example:3128"}, automatic{true, {}};
    const Case cases[] = {
        {"straight", straight, true, true, false},
        {"straight, plain http", straight, false, true, false},
        {"named, the tunnel's answer", named, true, false, true},
        {"named, inside the tunnel", named, true, true, false},
        {"named, plain http", named, false, true, true},
        {"WinHTTP's choice, the tunnel's answer", automatic, true, false, true},
        {"WinHTTP's choice, inside the tunnel or DIRECT", automatic, true, true, false},
        {"WinHTTP's choice, plain http", automatic, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(proxy_answered(c.route, c.https, c.tunnel_up), c.proxys);
    }
}

} // namespace
} // namespace velmora::windows_platform
