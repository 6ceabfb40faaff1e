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

// Sign-in pages of the two identity providers; their pop-ups stay in the
// shell. Hosts exactly as the URL parser gives them (lower-case, no port).
struct SignInHosts {
    std::string google;  // the Google accounts sign-in host
    std::string apple;   // the Apple ID sign-in host
};

struct AppConfig {
    std::string identifier;
    std::string product_name;
    std::string version;
    std::string description;
    std::string package_name;
    std::string publisher;
    ProductionSettings production;
    SignInHosts sign_in_hosts;
    std::vector<WindowDefinition> windows;
    std::string content_security_policy;
    // The "updater" section as JSON text (updater/settings.hpp reads it).
    std::string updater_settings;
};

// The configuration this binary was built with.
const AppConfig& app_config();

} // namespace velmora
