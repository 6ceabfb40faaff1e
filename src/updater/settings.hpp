// The updater section of the application configuration, read and checked
// once: by the build (which refuses a configuration that fails here) and by
// the updater when the shell starts. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/error.hpp"

namespace velmora::updater {

enum class InstallMode { basic_ui, quiet, passive };

struct WindowsInstallerSettings {
    InstallMode install_mode = InstallMode::passive;
    std::vector<std::string> installer_args;
};

struct Settings {
    std::vector<std::string> endpoints;  // as configured, placeholders and all
    std::string pubkey;                  // base64 of a minisign public-key file
    WindowsInstallerSettings windows;
    bool dangerous_insecure_transport_protocol = false;
    bool dangerous_accept_invalid_certs = false;
    bool dangerous_accept_invalid_hostnames = false;
    bool require_signed_version = false;
    bool allow_downgrades = false;

    // The update flow runs only with a key that is not blank.
    bool enabled() const;
};

// Every key in camel case or in lower-case hyphenated form ("allowDowngrades"
// or "allow-downgrades", not both); unknown keys are ignored. Fails for a
// section that is not an object, a missing `pubkey`, a value of the wrong
// type, an unknown install mode, and an endpoint that is not https unless
// `dangerousInsecureTransportProtocol` allows it.
Result<Settings> read_settings(const nlohmann::json& section);
// The same from the section's JSON text.
Result<Settings> read_settings_text(std::string_view section_json);

} // namespace velmora::updater
