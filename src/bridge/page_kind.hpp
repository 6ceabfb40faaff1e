// Which kind of page sent a call: the start page and its siblings on the
// built-in content origin, a page of the production origin, or anything else.
// The grants are written against these kinds. Any thread.
#pragma once

#include <string_view>

#include "bridge/url_origin.hpp"
#include "core/error.hpp"

namespace velmora::bridge {

enum class PageKind { BuiltIn, Production, Other };

class PageClassifier {
public:
    // `builtin_origin` is where the window reaches the built-in content
    // ("velmora://app" on Linux, "http://velmora.localhost" on Windows);
    // `production_origin` must be https and may carry a port
    // ("https://localhost:47443" in end-to-end runs). Fails with a text
    // naming the origin that is not one.
    static Result<PageClassifier> create(std::string_view builtin_origin,
                                         std::string_view production_origin);

    // `page_url` is the address of the document that sent the call, as the
    // web view knows it. A sub-frame is never trusted with a grant, whatever
    // it was loaded from: it may be framed by, or frame, a page of another
    // site, and the bridge is only meant for the top document.
    PageKind classify(std::string_view page_url, bool is_top_frame) const;

private:
    PageClassifier(Origin builtin, Origin production)
        : builtin_(std::move(builtin)), production_(std::move(production)) {}

    Origin builtin_;
    Origin production_;
};

} // namespace velmora::bridge
