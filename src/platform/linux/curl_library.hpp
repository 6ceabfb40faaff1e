// libcurl, opened the first time the update client needs it instead of being
// linked into the shell. Linked, it and the libraries it brings along
// (OpenSSL, LDAP, SASL, SSH, RTMP, GnuTLS, ...) are loaded and set up before
// main() on every launch, some 7 ms on the way to the start page, for a
// client that first runs well after the window is up.
#pragma once

#include <curl/curl.h>

#include "core/error.hpp"

namespace velmora::linux_platform {

// The functions of libcurl the update client calls, by their libcurl names
// without the "curl_" prefix.
struct CurlLibrary {
    CURL* (*easy_init)();
    CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
    CURLcode (*easy_perform)(CURL*);
    CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
    void (*easy_cleanup)(CURL*);
    const char* (*easy_strerror)(CURLcode);
    curl_slist* (*slist_append)(curl_slist*, const char*);
    void (*slist_free_all)(curl_slist*);
    CURLU* (*url)();
    void (*url_cleanup)(CURLU*);
    CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int);
    CURLUcode (*url_get)(const CURLU*, CURLUPart, char**, unsigned int);
    void (*free)(void*);
};

// libcurl.so.4, opened and set up (curl_global_init) by the first call; every
// call gives the same answer. The library stays loaded until the process
// ends. Fails, saying why, when it cannot be loaded or lacks a function.
// Thread-safe.
Result<const CurlLibrary*> curl_library();

} // namespace velmora::linux_platform
