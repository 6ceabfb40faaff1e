// One run of a shell built for the end-to-end tests against the HTTPS
// stand-in of the production server (https://localhost:47443, its certificate
// signed by a CA the test makes and trusted only inside the shell's private
// mount namespace), in a home of its own: what the stand-in received, the
// shell's windows, and real key presses and clicks through xdotool. Main
// thread of the test.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"
#include "support/standin_server.hpp"
#include "support/temp_home.hpp"
#include "support/test_ca.hpp"
#include "support/x11_windows.hpp"

namespace velmora::testing_support {

class StandinShell {
public:
    // `program` is the shell to run; nothing starts before start().
    explicit StandinShell(std::filesystem::path program) : program_(std::move(program)) {}

    // The home is there before the shell starts, for files a test puts in it.
    const TempHome& home() const { return home_; }

    // Starts the stand-in serving `pages` (searched in order), then the shell
    // with the home's environment and `env` on top of it.
    void start(const std::vector<std::filesystem::path>& pages, const std::map<std::string, std::string>& env = {});

    StandinServer& server() { return *server_; }
    // The CA the shell trusts, for a further server of the test's.
    const TestCa& ca() const { return ca_; }
    // Ends the stand-in: the port refuses connections until restart_server(),
    // as a server that is down does.
    void stop_server();
    // The stand-in again on the same port with the same pages; its records
    // start empty.
    void restart_server();
    ChildProcess& shell() { return *shell_; }
    X11Session& x11() { return x11_; }

    // The first report a page posted to /report whose fields include all of
    // `fields`; one holding "never reported" when none came within `timeout`.
    nlohmann::json report(const nlohmann::json& fields, std::chrono::milliseconds timeout = std::chrono::seconds(60));
    // Every report so far whose fields include all of `fields`.
    std::vector<nlohmann::json> reports(const nlohmann::json& fields) const;
    // The requests so far whose path (query included) is `path`.
    std::vector<nlohmann::json> requests(const std::string& path) const;

    // The shell's top-level window titled `title`, once it is viewable.
    std::optional<unsigned long> shown_window(const std::string& title,
                                              std::chrono::milliseconds timeout = std::chrono::seconds(30));

private:
    std::filesystem::path program_;
    TestCa ca_;
    TempHome home_;
    X11Session x11_;
    StandinOptions options_;
    std::unique_ptr<StandinServer> server_;
    std::unique_ptr<ChildProcess> shell_;
};

// Runs xdotool with `args` to its end; its standard error when it failed,
// empty when it succeeded.
std::string xdotool(const std::vector<std::string>& args);

} // namespace velmora::testing_support
