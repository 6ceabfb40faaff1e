// The downtime flag: set when anything exists at the marker
// "downtime-provisioned" in the app-data directory. The marker's content is
// never read. Main thread (ordinary blocking file calls).
#pragma once

#include <string_view>

#include "core/error.hpp"
#include "platform/folders.hpp"

namespace velmora::downtime {

// False when the app-data directory is unavailable or the marker's path
// cannot be examined.
bool is_provisioned(const Folders& folders, std::string_view identifier);

// Writes the marker (true) or removes it (false); both are idempotent.
// Errors carry the fixed texts of texts.hpp.
Status set_provisioned(const Folders& folders, std::string_view identifier, bool provisioned);

} // namespace velmora::downtime
