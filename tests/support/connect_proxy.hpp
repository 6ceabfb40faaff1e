// Runs tests/support/connect_proxy.py, a real loopback proxy (HTTP CONNECT
// and absolute-form GET, SOCKS5) with one listener per behaviour, and reads
// back every tunnel it was asked for.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"

namespace velmora::testing_support {

struct ProxyListener {
    // "open", "auth" (with `credentials` "user:password"), "ntlm", "forbid",
    // "close", "socks5", or "down" (a port where nothing listens): see
    // connect_proxy.py.
    std::string mode;
    std::string credentials = {};
    int port = 0;  // 0: a free one the system picks
};

class ConnectProxy {
public:
    // Throws when the proxy does not listen within 20 s.
    explicit ConnectProxy(const std::vector<ProxyListener>& listeners);
    ~ConnectProxy();

    // The port of the listener given at `index`.
    int port(std::size_t index) const { return ports_.at(index); }
    // "127.0.0.1:<port>" of that listener.
    std::string address(std::size_t index) const { return "127.0.0.1:" + std::to_string(port(index)); }

    // Every request so far, oldest first: {"port", "kind", "target",
    // "authorized", "sign_in", "answer"} and for SOCKS5 "address_type".
    std::vector<nlohmann::json> requests() const;
    // The targets ("host:port") asked of the listener on `port`, oldest first.
    std::vector<std::string> targets(int port) const;

private:
    std::filesystem::path dir_;
    std::unique_ptr<ChildProcess> process_;
    std::vector<int> ports_;
};

} // namespace velmora::testing_support
