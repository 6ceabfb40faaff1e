// RFC 3339 date-times ("2026-12-14T09:30:00Z", "2026-12-14T10:30:00.5+01:00"),
// checked in full: the grammar, month and day ranges (leap years included),
// hours, minutes, seconds up to a leap second and the offset. Written here
// because the standard library of this compiler has no std::chrono::parse.
// Pure; any thread.
#pragma once

#include <string_view>

#include "core/error.hpp"

namespace velmora::updater {

// Nothing when `text` is an RFC 3339 date-time; otherwise why not.
Status check_rfc3339(std::string_view text);

} // namespace velmora::updater
