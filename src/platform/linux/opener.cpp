#include "platform/linux/opener.hpp"

#include <string>

#include <gio/gio.h>

#include "platform/linux/gobject_ptr.hpp"

namespace velmora::linux_platform {

Status GioOpener::open(std::string_view address) {
    // GIO takes a C string; a NUL would hand over only the part before it.
    if (address.find('\0') != std::string_view::npos) return fail("the address contains a NUL character");
    const std::string uri(address);
    GError* error = nullptr;
    // No launch context: the handler inherits the shell's display and
    // environment. The call returns once the handler has been started (or
    // activated over D-Bus); it does not wait for it to finish.
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) {
        GErrorPtr owned(error);
        return fail(owned ? owned->message : "no program could be started for the address");
    }
    return {};
}

} // namespace velmora::linux_platform
