#include "support/standin_server.hpp"

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <stdexcept>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace velmora::testing_support {

// Each probe is a real connection on a new socket, closed again without sending anything.
bool accepts_connections(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

StandinServer::StandinServer(const StandinOptions& options) {
    char tmpl[] = "/tmp/velmora-standin-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::vector<std::string> args{VELMORA_STANDIN_SERVER, "--port", std::to_string(options.port),
                                  "--log", (dir_ / "log.jsonl").string(), "--health",
                                  std::to_string(options.health_status), "--ready", (dir_ / "ready").string()};
    for (const auto& dir : options.pages) args.insert(args.end(), {"--pages", dir.string()});
    if (options.cert) args.insert(args.end(), {"--cert", options.cert->string()});
    if (options.key) args.insert(args.end(), {"--key", options.key->string()});
    if (options.isolate) args.push_back("--isolate");
    process_ = std::make_unique<ChildProcess>("/usr/bin/python3", args, std::map<std::string, std::string>{});
    // Its own sockets bound, not merely something answering on the port (a
    // stand-in of another test run on this machine).
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(dir_ / "ready")) {
        // Watching the child as well ends the wait as soon as it exits, not only after the 20 s.
        if (!process_->running() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("the stand-in server did not start: " + process_->stderr_text());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    wait_until_listening(*process_, options.port, "the stand-in server");
}

StandinServer::~StandinServer() {
    // The child is let go first, because it writes its log in the folder removed next.
    process_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::vector<nlohmann::json> StandinServer::records() const { return read_json_lines(dir_ / "log.jsonl"); }

// Probes every 20 ms and at least once, so a server that already listens costs no wait.
void wait_until_listening(ChildProcess& server, int port, const std::string& what) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!accepts_connections(port)) {
        if (!server.running() || std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error(what + " did not start: " + server.stderr_text());
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& log) {
    std::vector<nlohmann::json> out;
    std::ifstream f(log);
    std::string line;
    while (std::getline(f, line)) {
        // Parsing without exceptions turns a half-written line into a discarded value; a later
        // call reads the file from the start and finds it whole.
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded()) out.push_back(std::move(j));
    }
    return out;
}

} // namespace velmora::testing_support
