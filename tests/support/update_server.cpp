/*
 * Runs a Python HTTP(S) server as a child process, giving it a new temporary directory for its
 * request log. Construction returns once each listener's port accepts connections. Requests come
 * back only through that log, which is read again on each call.
 */
#include "support/update_server.hpp"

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
            args.insert(args.end(), {l.tls11_only ? "--https-tls11" : "--https", std::to_string(l.port),
                                     l.cert.string(), l.key.string()});
    }
    process_ = std::make_unique<ChildProcess>("/usr/bin/python3", args, std::map<std::string, std::string>{});
    for (const auto& l : listeners) wait_until_listening(*process_, l.port, "the update server");
}

UpdateServer::~UpdateServer() {
    // The child is let go before the directory holding its log is deleted. The error_code overload
    // reports failure without throwing from the destructor.
    process_.reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::vector<nlohmann::json> UpdateServer::requests() const { return read_json_lines(dir_ / "log.jsonl"); }

} // namespace velmora::testing_support
