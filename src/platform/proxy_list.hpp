// The proxy lists and bypass lists of Windows' proxy settings (the user's
// Internet Settings, WinHTTP's proxy results), read the way WinHTTP reads
// them, for the WinHTTP client where it picks the proxy itself. Pure text
// work, so that it is tested on every system; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The proxies a list gives an address whose scheme is `scheme` ("http" or
// "https"), best first, each as "host:port"; an empty entry stands for
// DIRECT. The list's entries are separated by ";" or white space, each
// "[<scheme>=][<scheme>://]<host>[:<port>]" or "DIRECT". An entry with
// "<scheme>=" counts for that scheme only, one without for every scheme;
// a list whose entries are all for other schemes gives nothing, which means
// straight. A missing port is 80, as WinHTTP takes it.
std::vector<std::string> proxies_for(std::string_view list, std::string_view scheme);

// Whether the bypass list sends the address (its scheme, host and port)
// straight. Entries are separated by ";", "," or white space: a host
// pattern where "*" stands for any run of characters, compared without
// regard to case, optionally with "<scheme>://" before it and ":<port>"
// after it, which then must match too; "<local>" stands for every host name
// without a dot.
bool bypassed(std::string_view bypass_list, std::string_view scheme, std::string_view host, int port);

} // namespace velmora
