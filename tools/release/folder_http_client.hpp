// The HttpClient port answered from a release folder instead of a network,
// so that the release's self-check runs the shell's own update check and
// download over exactly the files that will be published: an address of a
// file right under BASE_URL is the file of that name in the folder (404 when
// there is none), and the update endpoint's request (any other address
// asked for JSON) is answered with the folder's latest.json, as the web
// server will answer it.
// Plain http is refused unless the request allows it, as the shell's
// clients refuse it. Any thread.
#pragma once

#include <filesystem>
#include <string>

#include "platform/http_client.hpp"

namespace velmora::release {

inline constexpr const char* kManifestName = "latest.json";

class FolderHttpClient final : public HttpClient {
public:
    FolderHttpClient(std::filesystem::path folder, std::string base_url)
        : folder_(std::move(folder)), base_url_(std::move(base_url)) {}

    Status get(const HttpRequest& request, HttpResponseSink& sink) const override;

private:
    std::filesystem::path folder_;
    std::string base_url_;  // without a closing '/'
};

} // namespace velmora::release
