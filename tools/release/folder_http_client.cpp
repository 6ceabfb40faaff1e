#include "folder_http_client.hpp"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/http_errors.hpp"

namespace velmora::release {
namespace {

bool asks_for_json(const HttpRequest& request) {
    return std::any_of(request.headers.begin(), request.headers.end(), [](const HttpHeader& h) {
        return (h.name == "Accept" || h.name == "accept") && h.value == "application/json";
    });
}

Status answer(HttpResponseSink& sink, int status, const std::string& body) {
    HttpResponseHead head;
    head.status = status;
    head.content_length = body.size();
    if (auto ok = sink.head(head); !ok) return ok;
    return sink.body(body);
}

} // namespace

Status FolderHttpClient::get(const HttpRequest& request, HttpResponseSink& sink) const {
    if (!request.url.starts_with("https://") && !request.allow_plain_http)
        return http_failed(request, HttpFailure::PlainHttpRefused);

    std::string name;
    const std::string prefix = base_url_ + "/";
    if (request.url.starts_with(prefix)) {
        name = request.url.substr(prefix.size());
        // One file of the folder: nothing below or above it.
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..")
            return answer(sink, 404, "not found");
    } else if (asks_for_json(request)) {
        name = kManifestName;
    } else {
        return fail("the address " + request.url + " is not under BASE_URL (" + base_url_ +
                    "), where the release publishes its files");
    }

    std::ifstream file(folder_ / name, std::ios::binary);
    if (!file) return answer(sink, 404, "not found");
    std::stringstream bytes;
    bytes << file.rdbuf();
    return answer(sink, 200, bytes.str());
}

} // namespace velmora::release
