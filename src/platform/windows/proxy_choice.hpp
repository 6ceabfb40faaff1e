// Which proxy carries a request of the WinHTTP client, asked anew for each
// address (redirect hops included); the shell configures no proxy of its
// own. Where WinHTTP follows the user's proxy settings itself (its automatic
// proxy: the settings, WPAD and PAC files; Windows 8.1 and later), it is left
// to WinHTTP. Where it cannot (older Windows refuses that access type; Wine
// takes it and goes straight), the client reads the same settings itself:
// WinHttpGetIEProxyConfigForCurrentUser, then auto-detection and the PAC
// address through WinHttpGetProxyForUrl, and failing those the manual proxy
// with its bypass list. Blocking (a PAC file may be fetched); any thread but
// the event loop's; one ProxySessions per request.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <windows.h>
#include <winhttp.h>

#include "platform/http_errors.hpp"
#include "platform/windows/handles.hpp"

namespace velmora::windows_platform {

// One way to the server.
struct ProxyRoute {
    bool automatic = false;  // WinHTTP picks the proxy (or none) itself
    std::string proxy;       // "host:port"; empty and not automatic: straight
};

// The routes of Windows' proxy settings for an address, best first: what a
// WINHTTP_PROXY_INFO result says (access type, list and bypass list) for an
// address of `scheme`, `host` and `port`. An empty list is straight.
std::vector<ProxyRoute> routes_of_proxy_info(DWORD access_type, const wchar_t* proxy_list, const wchar_t* bypass,
                                             std::string_view scheme, std::string_view host, int port);

class ProxySessions {
public:
    // Makes a new session ready for use (time-outs, TLS versions); a
    // WinHTTP error code, or ERROR_SUCCESS.
    using Prepare = std::function<DWORD(HINTERNET session)>;

    enum class Choice {
        Settings,   // the client reads the user's settings itself
        Automatic,  // left to WinHTTP where it can make it, else Settings
        // Left to WinHTTP even where it cannot make it: Wine takes the
        // access type and goes straight, a route WinHTTP chose whose answer
        // was DIRECT.
        AlwaysAutomatic,
    };

    ProxySessions(Prepare prepare, Choice choice);

    // Whether WinHTTP can follow the user's proxy settings on its own here.
    static bool automatic_available();

    // The routes for `url`, best first; never empty.
    std::vector<ProxyRoute> routes(const std::wstring& url);

    // The session that takes `route`, opened on first use; or the error
    // code of opening or preparing it.
    std::expected<HINTERNET, DWORD> session(const ProxyRoute& route);

    // The proxy to name in a message about a request along `route` to
    // `url`: the route's own, or where WinHTTP chose, the first proxy the
    // user's settings name for the address ("" when they send it straight).
    std::string proxy_to_name(const ProxyRoute& route, const std::wstring& url);

private:
    std::vector<ProxyRoute> read_settings(const std::wstring& url);

    Prepare prepare_;
    bool automatic_;
    std::map<std::string, UniqueInternet> sessions_;  // by proxy; "" straight, "*" automatic
};

// The proxy's kinds of failure for a request that failed along a route with
// a proxy (`proxy`, "" for none): no connection to it, or a connection it
// closed before the tunnel stood (`tunnel_up`: the server's certificate
// arrived); any other failure learns which proxy carried it.
void describe_proxy_failure(const std::string& proxy, bool tunnel_up, HttpFailureFacts& facts);

// Whether an answer that came along `route` is the proxy's own rather than
// the server's: only then may it be told as the proxy refusing, and a 407
// of it be given the user's Windows sign-in. Over https it is an answer
// that came before the server's certificate (`tunnel_up`), the tunnel's
// CONNECT answer: straight, nothing answers before it, and once the tunnel
// stands every answer is the server's. Over plain http the proxy's answer
// cannot be told from one it carried, so it is the answer of a proxy this
// client named, which also takes the credentials; a route WinHTTP chose
// itself may have gone straight (its answer DIRECT), so none of that
// route's is.
bool proxy_answered(const ProxyRoute& route, bool https, bool tunnel_up);

// On a proxy's 407 that offers Windows sign-in (Negotiate, else NTLM):
// gives the request the logged-on user's own credentials for the proxy,
// and only for the proxy, to be sent again. False when the proxy offers
// neither or they cannot be set.
bool offer_windows_sign_in(HINTERNET request);

} // namespace velmora::windows_platform
