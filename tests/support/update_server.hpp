// Runs tests/support/update_server.py, a loopback stand-in of the update
// endpoint and package host, with one listener per certificate, and reads
// back the requests it saw.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"

namespace velmora::testing_support {

struct UpdateListener {
    int port = 0;
    std::filesystem::path cert;  // empty: plain http
    std::filesystem::path key;
    bool tls11_only = false;  // speaks TLS 1.1 and nothing newer
};

class UpdateServer {
public:
    // Serves the files of `files` at /files/NAME; throws when a listener
    // does not accept connections within 20 s.
    UpdateServer(const std::filesystem::path& files, const std::vector<UpdateListener>& listeners);
    ~UpdateServer();

    // Every request so far, oldest first: {"method", "path", "headers"}.
    std::vector<nlohmann::json> requests() const;

private:
    std::filesystem::path dir_;
    std::unique_ptr<ChildProcess> process_;
};

} // namespace velmora::testing_support
