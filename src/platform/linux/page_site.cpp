/*
 * Parses an address into a WebKit security origin and returns text copied from it, releasing the
 * origin before returning.
 */
#include "platform/linux/page_site.hpp"

#include <webkit2/webkit2.h>

#include "platform/linux/gobject_ptr.hpp"

namespace velmora::linux_platform {

std::string page_origin(const std::string& uri) {
    if (uri.empty()) return {};
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri.c_str());
    if (!origin) return {};
    GCharPtr<gchar> text(webkit_security_origin_to_string(origin));
    webkit_security_origin_unref(origin);
    return text ? text.get() : "";
}

std::string page_site(const std::string& uri) {
    WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri.c_str());
    if (!origin) return uri;
    // The host string belongs to the origin, so it is copied before the unref.
    const char* host = webkit_security_origin_get_host(origin);
    std::string site = host ? host : uri;
    // WebKit reports 0 for a scheme's default port, so https on 443 shows the bare host.
    if (guint16 port = webkit_security_origin_get_port(origin); port != 0) site += ":" + std::to_string(port);
    webkit_security_origin_unref(origin);
    return site;
}

} // namespace velmora::linux_platform
