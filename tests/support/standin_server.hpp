// Runs tests/support/standin_server.py, a loopback stand-in of the
// production or development server, and reads back what it saw: every
// request, and every report a page posted to /report.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"

namespace velmora::testing_support {

// The port of the e2e configuration's production origin (https://localhost:47443).
inline constexpr int kProductionPort = 47443;

// True when something accepts TCP connections on 127.0.0.1:`port`.
bool accepts_connections(int port);

// Waits up to 20 s until `port` accepts connections; throws, naming `what`
// and the server's standard error, when it does not or `server` ends first.
void wait_until_listening(ChildProcess& server, int port, const std::string& what);

// The JSON lines of a server's log, oldest first; a line still being
// written is skipped until it is whole.
std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& log);

struct StandinOptions {
    int port = 0;
    // Folders served at "/", searched in order.
    std::vector<std::filesystem::path> pages;
    std::optional<std::filesystem::path> cert;   // PEM; HTTPS when set
    std::optional<std::filesystem::path> key;
    int health_status = 200;
    bool isolate = false;  // cross-origin isolation headers on every answer
};

class StandinServer {
public:
    // Starts the server and waits until it accepts connections; throws when
    // it does not within 20 s.
    explicit StandinServer(const StandinOptions& options);
    ~StandinServer();

    // Every record so far, oldest first.
    std::vector<nlohmann::json> records() const;
    // Waits (pumping the GLib main context) for a record that `match` accepts.
    template <typename Match>
    std::optional<nlohmann::json> wait_for(Match match, std::chrono::milliseconds timeout);

private:
    std::filesystem::path dir_;
    std::unique_ptr<ChildProcess> process_;
};

template <typename Match>
std::optional<nlohmann::json> StandinServer::wait_for(Match match, std::chrono::milliseconds timeout) {
    std::optional<nlohmann::json> found;
    pump_until(
        [&] {
            for (auto& r : records())
                if (match(r)) {
                    found = r;
                    return true;
                }
            return false;
        },
        timeout);
    return found;
}

} // namespace velmora::testing_support
