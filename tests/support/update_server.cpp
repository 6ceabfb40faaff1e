#include "support/update_server.hpp"

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "support/standin_server.hpp"

namespace velmora::testing_support {

UpdateServer::UpdateServer(const std::filesystem::path& files, const std::vector<UpdateListener>& listeners) {
    char tmpl[] = "/tmp/velmora-update-server-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::vector<std::string> args{VELMORA_UPDATE_SERVER, "--log", (dir_ / "log.jsonl").string(), "--files",
                                  files.string()};
    for (const auto& l : listeners) {
        if (l.cert.empty())
            args.insert(args.end(), {"--http", std::to_string(l.port)});
        else
            args.insert(args.end(), {"--https", std::to_string(l.port), l.cert.string(), l.key.string()});
    }
    process_ = std::make_unique<ChildProcess>("/usr/bin/python3", args, std::map<std::string, std::string>{});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (const auto& l : listeners) {
        while (!accepts_connections(l.port)) {
            if (!process_->running() || std::chrono::steady_clock::now() > deadline)
                throw std::runtime_error("the update server did not start: " + process_->stderr_text());
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
}

UpdateServer::~UpdateServer() {
    process_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::vector<nlohmann::json> UpdateServer::requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream f(dir_ / "log.jsonl");
    std::string line;
    while (std::getline(f, line)) {
        auto j = nlohmann::json::parse(line, nullptr, false);
        if (!j.is_discarded()) out.push_back(std::move(j));
    }
    return out;
}

} // namespace velmora::testing_support
