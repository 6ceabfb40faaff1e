// The application configuration, compiled into the shell from
// app.config.json (or the file named by -DVELMORA_APP_CONFIG) by
// tools/gen_config. Read-only; any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/web_view_host.hpp"

namespace velmora {

struct ProductionSettings {
    std::string origin;  // "https://host", no path, no trailing slash
    std::string domain;  // one label above the origin's host
};

struct UpdaterSettings {
    std::vector<std::string> endpoints;
    bool has_pubkey = false;
    std::string pubkey;
};

struct AppConfig {
    std::string identifier;
    std::string product_name;
    std::string version;
    std::string description;
    std::string package_name;
    std::string publisher;
    ProductionSettings production;
    std::vector<WindowDefinition> windows;
    std::string content_security_policy;
    UpdaterSettings updater;
};

// The configuration this binary was built with.
const AppConfig& app_config();

} // namespace velmora
