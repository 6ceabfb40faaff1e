// Whether this process runs under Wine rather than Windows, for the few
// places where Wine's WinHTTP behaves otherwise and the client has to know.
// Any thread.
#pragma once

namespace velmora::windows_platform {

bool running_on_wine();

} // namespace velmora::windows_platform
