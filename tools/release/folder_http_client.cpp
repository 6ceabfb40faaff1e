/*
 * Turns a GET into a read of the release folder: after the scheme check, the URL is reduced to one
 * file name, and the reply goes to the caller's sink. A refused address is a failed Status, while
 * an absent file is an ordinary 404 response.
 */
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

// If the sink refuses the head, its error is returned and no body is sent.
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

    // A file of the folder: one name right under BASE_URL (a query, as an
    // endpoint there may carry, does not count).
    std::string name;
    const std::string prefix = base_url_ + "/";
    if (request.url.starts_with(prefix)) {
        const std::string rest = request.url.substr(prefix.size());
        name = rest.substr(0, rest.find_first_of("?#"));
        if (name.find('/') != std::string::npos) name.clear();
    }
    if (name.empty()) {
        if (!asks_for_json(request))
            return fail("the address " + request.url + " is not a file under BASE_URL (" + base_url_ +
                        "), where the release publishes its files");
        name = kManifestName;
    }
    std::error_code error;
    // The error_code overload returns false instead of throwing, so a failed lookup also ends as
    // 404.
    if (name == "." || name == ".." || !std::filesystem::is_regular_file(folder_ / name, error))
        return answer(sink, 404, "not found");
    std::ifstream file(folder_ / name, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return answer(sink, 200, bytes.str());
}

} // namespace velmora::release
