#include "platform/linux/url_parser.hpp"

#include <glib.h>

#include "platform/linux/gobject_ptr.hpp"

namespace velmora::linux_platform {
namespace {

struct GUriUnref {
    void operator()(GUri* uri) const {
        if (uri) g_uri_unref(uri);
    }
};

} // namespace

Result<ParsedUrl> GUriParser::parse(std::string_view text) const {
    // GUri reads C strings: a NUL would end the address early and the rest
    // would go unchecked.
    if (text.find('\0') != std::string_view::npos) return fail("the address contains a NUL character");
    std::string owned(text);
    GError* error = nullptr;
    // ENCODED: percent-escapes stay as written, so an address that browsers
    // accept with a stray '%' in its path is not refused for it. GUri's own
    // messages may quote parts of the address; they are not passed on.
    std::unique_ptr<GUri, GUriUnref> uri(g_uri_parse(owned.c_str(), G_URI_FLAGS_ENCODED, &error));
    GErrorPtr owned_error(error);
    if (!uri) return fail("not an absolute address");

    ParsedUrl parsed;
    // GUri gives the scheme in lower case already.
    parsed.scheme = g_uri_get_scheme(uri.get());
    // "file:///x" and "https://" have an empty host: no host, as far as the
    // link rules are concerned.
    if (const char* host = g_uri_get_host(uri.get()); host && *host) {
        GCharPtr<gchar> lower(g_ascii_strdown(host, -1));
        std::string h(lower.get());
        // GUri drops the brackets of an IPv6 literal; the web's form keeps them.
        if (h.find(':') != std::string::npos) h = "[" + h + "]";
        parsed.host = std::move(h);
    }
    if (const char* userinfo = g_uri_get_userinfo(uri.get())) parsed.userinfo = userinfo;
    if (int port = g_uri_get_port(uri.get()); port != -1) parsed.port = port;
    parsed.path = g_uri_get_path(uri.get());
    if (const char* query = g_uri_get_query(uri.get())) parsed.query = query;
    if (const char* fragment = g_uri_get_fragment(uri.get())) parsed.fragment = fragment;
    parsed.text = std::move(owned);
    return parsed;
}

} // namespace velmora::linux_platform
