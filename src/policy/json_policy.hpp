// The Linux form of the administrator's policy: a JSON object whose members
// are the policies by name, each true or false. `source` names the file in
// the lines. Any thread.
#pragma once

#include <string_view>

#include "platform/policy.hpp"

namespace velmora::policy {

PolicyReading read_json_policy(std::string_view text, std::string_view source);

} // namespace velmora::policy
