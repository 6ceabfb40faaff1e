#include "navigation/new_window_policy.hpp"

#include "core/diagnostics.hpp"
#include "navigation/link_texts.hpp"

namespace velmora::navigation {

PopupHosts popup_hosts(const AppConfig& config) {
    return {config.production.domain, config.sign_in_hosts.google, config.sign_in_hosts.apple};
}

bool is_in_domain(std::string_view host, std::string_view domain) {
    // Subdomains only at a label boundary: the byte before the domain is '.'.
    return !domain.empty() && (host == domain || (host.size() > domain.size() && host.ends_with(domain) &&
                                                  host[host.size() - domain.size() - 1] == '.'));
}

bool is_allowed_popup_host(const PopupHosts& hosts, std::string_view host) {
    if (host.empty()) return false;
    return is_in_domain(host, hosts.production_domain) || host == hosts.google_sign_in ||
           host == hosts.apple_sign_in || host == "localhost" || host == "127.0.0.1";
}

bool hand_over(Opener& opener, const ParsedUrl& address) {
    Status opened = opener.open(address.text);
    if (!opened) {
        write_diagnostic_line(fill_positional(kHandOverFailedLine, {address.scheme, opened.error().message}));
        return false;
    }
    return true;
}

// Any page shown in a window may ask for new windows, and the shell's web
// views let scripts do so without a click (the policy answers every request):
// without the gesture test a page could start the browser, the mail or the
// telephone program on its own, again and again.
void NewWindowPolicy::hand_over_if_asked(const ParsedUrl& address, bool user_gesture) {
    std::string_view dropped;
    if (!user_gesture) dropped = kNoUserGesture;
    else if (!pace_.admit()) dropped = kTooManyHandOvers;
    if (dropped.empty()) {
        (void)hand_over(opener_, address);
        return;
    }
    write_diagnostic_line(fill_positional(kHandOverFailedLine, {address.scheme, dropped}));
}

NewWindowAnswer NewWindowPolicy::decide(const ParsedUrl& address, bool user_gesture) {
    const std::string& scheme = address.scheme;
    if (scheme.empty()) return NewWindowAnswer::Deny;
    if (scheme == "tel" || scheme == "mailto") {
        hand_over_if_asked(address, user_gesture);
        return NewWindowAnswer::Deny;
    }
    if (scheme == "http" || scheme == "https") {
        if (!address.host) return NewWindowAnswer::Deny;
        if (is_allowed_popup_host(hosts_, *address.host)) return NewWindowAnswer::Allow;
        hand_over_if_asked(address, user_gesture);
        return NewWindowAnswer::Deny;
    }
    // about:, blob:, data:, file:, javascript: and every other scheme.
    return NewWindowAnswer::Deny;
}

NewWindowHandler make_new_window_handler(NewWindowPolicy& policy, const UrlParser& parser) {
    return [&policy, &parser](const NewWindowRequest& request) {
        auto parsed = parser.parse(request.url);
        if (!parsed) return NewWindowAnswer::Deny;
        return policy.decide(*parsed, request.user_gesture);
    };
}

} // namespace velmora::navigation
