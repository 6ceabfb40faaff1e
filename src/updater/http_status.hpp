// The standard reason phrases of HTTP status codes, for messages that name a
// status the way people read it ("404 Not Found"). Pure; any thread.
#pragma once

#include <string>

namespace velmora::updater {

// "404 Not Found"; a code without a standard phrase is just its number.
std::string status_text(int status);

} // namespace velmora::updater
