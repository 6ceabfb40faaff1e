// The update flow: the shell's own background thread that waits 30 s, then
// runs an update cycle every six hours (counted from the end of the last
// one) for as long as the process lives. A cycle checks, downloads and
// verifies, asks the user, and installs. The page plays no part in it.
// Everything here runs on the update thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "core/sleeper.hpp"
#include "platform/bulk_memory.hpp"
#include "platform/dialogs.hpp"
#include "platform/elevation.hpp"
#include "platform/http_client.hpp"
#include "platform/url_parser.hpp"
#include "updater/update_client.hpp"

namespace velmora::updater {

inline constexpr std::chrono::seconds kStartDelay{30};
inline constexpr std::chrono::seconds kCyclePeriod{21600};

// Installs a verified package: on Windows the process ends on success; on
// Linux the call returns and the flow restarts the shell.
class PackageInstaller {
public:
    virtual ~PackageInstaller() = default;
    virtual Status install(const UpdateClient& client, const UpdateOffer& offer,
                           std::span<const std::uint8_t> package) = 0;
};

// What a cycle needs to make its update client.
struct UpdateIdentity {
    Settings settings;
    std::string running_version;
    std::string product_name;
    std::string product_token;          // User-Agent, "name/version"
    std::vector<std::string> arguments; // the shell's start arguments, program left out
    BuildMark mark;
};

struct UpdateFlowPorts {
    const HttpClient& http;
    BulkMemory& memory;  // what the downloaded package is held in
    const UrlParser& parser;
    Dialogs& dialogs;
    PackageInstaller& installer;
    // Whether this user can install a per-machine update (update_rights.hpp).
    const Elevation& elevation;
    // Asks the application shell to start the shell again (after an
    // installation that returned).
    std::function<void()> restart;
};

// The prompt of a found and verified update.
ConfirmDialog update_prompt(const std::string& version);

// One cycle. Success: no update, "Later", installed, or an update left to
// the administrator (update_rights.hpp), which downloads nothing, shows no
// prompt and writes its one line with `write_line`. An error is the first
// step's that failed.
Status run_update_cycle(const UpdateIdentity& identity, UpdateFlowPorts& ports,
                        const std::function<void(std::string_view)>& write_line);

// The whole thread: the start delay, then cycles and waits for ever; each
// failed cycle writes "[updater] check failed: <message>" with
// `write_line`, as does an update left to the administrator its line.
// Never returns.
[[noreturn]] void run_update_loop(const UpdateIdentity& identity, UpdateFlowPorts& ports, Sleeper& sleeper,
                                  const std::function<void(std::string_view)>& write_line);

} // namespace velmora::updater
