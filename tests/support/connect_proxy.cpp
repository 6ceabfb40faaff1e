/*
 * Starts the recording proxy script under Python with a temporary directory, and learns from two
 * files there what it did. The constructor returns once the ports file has been read, so address()
 * can be used straight away. The request log is read afresh on each query.
 */
#include "support/connect_proxy.hpp"

#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/standin_server.hpp"

namespace velmora::testing_support {

ConnectProxy::ConnectProxy(const std::vector<ProxyListener>& listeners) {
    char tmpl[] = "/tmp/velmora-proxy-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::vector<std::string> args{VELMORA_CONNECT_PROXY, "--log", (dir_ / "log.jsonl").string(), "--ports",
                                  (dir_ / "ports").string()};
    for (const auto& l : listeners) {
        // A listener with port 0, mode auth and credentials user:password becomes --listen 0 auth
        // user:password; empty credentials add no argument.
        args.insert(args.end(), {"--listen", std::to_string(l.port), l.mode});
        if (!l.credentials.empty()) args.push_back(l.credentials);
    }
    process_ = std::make_unique<ChildProcess>("/usr/bin/python3", args, std::map<std::string, std::string>{});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(dir_ / "ports")) {
        if (!process_->running() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the recording proxy did not start: " + process_->stderr_text());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream in(dir_ / "ports");
    for (int p = 0; in >> p;) ports_.push_back(p);
    // port(index) pairs ports with listeners by position, so the two counts must agree.
    if (ports_.size() != listeners.size()) throw std::runtime_error("the recording proxy did not tell its ports");
}

ConnectProxy::~ConnectProxy() {
    // The child is ended first, so that it no longer writes into the directory being removed.
    process_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::vector<nlohmann::json> ConnectProxy::requests() const { return read_json_lines(dir_ / "log.jsonl"); }

std::vector<std::string> ConnectProxy::targets(int port) const {
    std::vector<std::string> out;
    for (const auto& r : requests())
        if (r.value("port", 0) == port) out.push_back(r.value("target", ""));
    return out;
}

} // namespace velmora::testing_support
