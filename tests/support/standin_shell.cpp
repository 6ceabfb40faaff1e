#include "support/standin_shell.hpp"

namespace velmora::testing_support {
namespace {

using nlohmann::json;

bool has_fields(const json& record, const json& fields) {
    if (record.value("path", "") != "/report" || !record["report"].is_object()) return false;
    // Fields the page sent beyond these are ignored, and empty `fields` match every report.
    // contains() goes first because [] on a const json needs the key to exist.
    for (const auto& [k, v] : fields.items())
        if (!record["report"].contains(k) || record["report"][k] != v) return false;
    return true;
}

} // namespace

void StandinShell::start(const std::vector<std::filesystem::path>& pages,
                         const std::map<std::string, std::string>& env) {
    options_.port = kProductionPort;
    options_.pages = pages;
    options_.cert = ca_.server_cert();
    options_.key = ca_.server_key();
    // The constructor returns once the port accepts connections, so the shell's first request
    // finds a server.
    server_ = std::make_unique<StandinServer>(options_);
    auto all = home_.env();
    for (const auto& [k, v] : env) all[k] = v;
    auto [program, args] = ca_.trusting(program_.string(), {});
    // The wrapper replaces itself by exec at each step, so this child's pid ends up as the shell's
    // own, which shown_window() searches by.
    shell_ = std::make_unique<ChildProcess>(program, args, all);
}

void StandinShell::stop_server() {
    server_.reset();
    // A server that was asked to end may take a moment to let go of its port.
    pump_until([] { return !accepts_connections(kProductionPort); }, std::chrono::seconds(10));
}

// The new server starts before the old pointer is released, so stop_server() must have freed the
// port first.
void StandinShell::restart_server() { server_ = std::make_unique<StandinServer>(options_); }

json StandinShell::report(const json& fields, std::chrono::milliseconds timeout) {
    auto r = server_->wait_for([&](const json& rec) { return has_fields(rec, fields); }, timeout);
    return r ? (*r)["report"] : json{{"never reported", fields}};
}

std::vector<json> StandinShell::reports(const json& fields) const {
    std::vector<json> out;
    for (const auto& rec : server_->records())
        if (has_fields(rec, fields)) out.push_back(rec["report"]);
    return out;
}

std::vector<json> StandinShell::requests(const std::string& path) const {
    std::vector<json> out;
    for (const auto& rec : server_->records())
        if (rec.value("method", "") == "GET" && rec.value("path", "") == path) out.push_back(rec);
    return out;
}

std::optional<unsigned long> StandinShell::shown_window(const std::string& title, std::chrono::milliseconds timeout) {
    std::optional<unsigned long> found;
    pump_until(
        [&] {
            found = x11_.find_window(shell_->pid(), title);
            return found && x11_.is_viewable(*found);
        },
        timeout);
    // A time-out can leave `found` set to a window that is not viewable yet, hence the second
    // check.
    return found && x11_.is_viewable(*found) ? found : std::nullopt;
}

std::string xdotool(const std::vector<std::string>& args) {
    ChildProcess run("/usr/bin/xdotool", args, {});
    auto code = run.wait_exit(std::chrono::seconds(20));
    if (code == 0) return {};
    std::string err = run.stderr_text();
    // A failure that printed nothing still needs a text, as an empty result means success.
    return err.empty() ? "xdotool failed" : err;
}

} // namespace velmora::testing_support
