// The four downtime commands on the command bridge: the provisioned flag
// (downtime_is_provisioned, downtime_set_provisioned) and the secret vault
// (downtime_secret_get, downtime_secret_delete). The two kinds of state are
// independent: no command touches the other's. Main thread, like every
// command.
#pragma once

#include <string>

#include "bridge/command_bridge.hpp"
#include "core/error.hpp"
#include "platform/credential_store.hpp"
#include "platform/folders.hpp"
#include "platform/random.hpp"

namespace velmora::downtime {

// What the commands reach. The bridge's handlers keep these references, so
// the ports must outlive the bridge.
struct DowntimeDeps {
    const Folders& folders;
    std::string identifier;  // the application identifier; names the app-data directory
    CredentialStore& store;
    Random& random;
};

// Attaches the four handlers to their shapes. Fails when one of the commands
// has a handler already.
Status register_downtime_commands(bridge::CommandBridge& bridge, DowntimeDeps deps);

} // namespace velmora::downtime
