/*
 * Both addresses are built by cutting the start address at its first '#' and looking for a query
 * before it.
 */
#include "recovery/builtin_pages.hpp"

namespace velmora::recovery {

std::string offline_start_address(std::string_view start_address) {
    const std::string_view page = start_address.substr(0, start_address.find('#'));
    const std::string_view fragment = start_address.substr(page.size());
    std::string address(page);
    const std::size_t query = page.find('?');
    // "index.html" gains '?' and "index.html?target=x" gains '&'; a query that is empty or ends in
    // '&' needs no separator.
    if (query == std::string_view::npos) address += '?';
    else if (query + 1 < page.size() && page.back() != '&') address += '&';
    address += kOfflineParameter;
    address += fragment;
    return address;
}

std::string stopped_page_address(std::string_view start_address) {
    const std::string_view page = start_address.substr(0, start_address.find('#'));
    const std::size_t query = page.find('?');
    std::string address(kStoppedPage);
    // A bare '?' with nothing after it is dropped.
    if (query != std::string_view::npos && query + 1 < page.size()) address += page.substr(query);
    return address;
}

} // namespace velmora::recovery
