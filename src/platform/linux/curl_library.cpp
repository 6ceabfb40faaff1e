#include "platform/linux/curl_library.hpp"

#include <string>

#include <dlfcn.h>

namespace velmora::linux_platform {
namespace {

constexpr const char* kLibraryName = "libcurl.so.4";

// Looks `name` up in `handle` into `slot`; names it in `missing`, unless an
// earlier one is named there, when the library lacks it.
template <typename F>
void look_up(void* handle, const char* name, F& slot, std::string& missing) {
    slot = reinterpret_cast<F>(dlsym(handle, name));
    if (!slot && missing.empty()) missing = name;
}

Result<const CurlLibrary*> open_library() {
    // Never closed: easy handles may outlive any one caller.
    void* handle = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        return fail(std::string("cannot load ") + kLibraryName + ": " + (why ? why : "unknown error"));
    }
    static CurlLibrary lib{};
    std::string missing;
    CURLcode (*global_init)(long) = nullptr;
    look_up(handle, "curl_global_init", global_init, missing);
    look_up(handle, "curl_easy_init", lib.easy_init, missing);
    look_up(handle, "curl_easy_setopt", lib.easy_setopt, missing);
    look_up(handle, "curl_easy_perform", lib.easy_perform, missing);
    look_up(handle, "curl_easy_getinfo", lib.easy_getinfo, missing);
    look_up(handle, "curl_easy_cleanup", lib.easy_cleanup, missing);
    look_up(handle, "curl_easy_strerror", lib.easy_strerror, missing);
    look_up(handle, "curl_slist_append", lib.slist_append, missing);
    look_up(handle, "curl_slist_free_all", lib.slist_free_all, missing);
    look_up(handle, "curl_url", lib.url, missing);
    look_up(handle, "curl_url_cleanup", lib.url_cleanup, missing);
    look_up(handle, "curl_url_set", lib.url_set, missing);
    look_up(handle, "curl_url_get", lib.url_get, missing);
    look_up(handle, "curl_free", lib.free, missing);
    if (!missing.empty()) return fail(std::string(kLibraryName) + " has no " + missing);
    if (const CURLcode code = global_init(CURL_GLOBAL_DEFAULT); code != CURLE_OK)
        return fail(std::string(kLibraryName) + " cannot be set up: " + lib.easy_strerror(code));
    return &lib;
}

} // namespace

Result<const CurlLibrary*> curl_library() {
    // Made once, by whichever thread asks first; the others wait for it.
    static const Result<const CurlLibrary*> loaded = open_library();
    return loaded;
}

} // namespace velmora::linux_platform
