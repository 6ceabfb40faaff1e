// The new-window policy: answers each new-window request of a window's page.
// Pop-ups stay in the shell only for the allowed hosts (the production domain
// and its subdomains, the two sign-in hosts, loopback by name and address);
// other web, e-mail and telephone addresses are denied and go to the system's
// default handler, but only when the user asked for them (a click or a key
// press) and only a few per second (HandOverPace); everything else is denied
// and handed to nothing. Main thread (the web view waits for the answer, and
// the hand-over happens inside the call).
#pragma once

#include <string>
#include <string_view>

#include "config/app_config.hpp"
#include "navigation/hand_over_pace.hpp"
#include "platform/opener.hpp"
#include "platform/url_parser.hpp"
#include "platform/web_view_host.hpp"

namespace velmora::navigation {

// Hosts exactly as the URL parser gives them: lower-case, without the port.
struct PopupHosts {
    std::string production_domain;
    std::string google_sign_in;
    std::string apple_sign_in;
};

PopupHosts popup_hosts(const AppConfig& config);

// Whether `host` is `domain` or, at a label boundary, one of its subdomains
// ("x.velmora.example", not "evilvelmora.example"). Nothing is in an empty
// domain.
bool is_in_domain(std::string_view host, std::string_view domain);

// Whether pop-ups of an http(s) address on `host` stay in the shell. The
// production domain matches itself and, at a label boundary, its subdomains
// ("x.velmora.example", not "evilvelmora.example"); the sign-in hosts match
// only themselves.
bool is_allowed_popup_host(const PopupHosts& hosts, std::string_view host);

// Hands the address's full text to the system's default handler. A failure
// writes the "[links]" line, which names the scheme alone, and returns false.
bool hand_over(Opener& opener, const ParsedUrl& address);

class NewWindowPolicy {
public:
    // `opener` and `pace` (shared with the open-URL command) must outlive the
    // policy.
    NewWindowPolicy(PopupHosts hosts, Opener& opener, HandOverPace& pace)
        : hosts_(std::move(hosts)), opener_(opener), pace_(pace) {}

    // `user_gesture`: the web view says the request comes from the user's
    // click or key press, not from a script on its own.
    NewWindowAnswer decide(const ParsedUrl& address, bool user_gesture);

private:
    // A hand-over the user did not ask for, or one too many, goes nowhere
    // and writes the "[links]" line with the reason.
    void hand_over_if_asked(const ParsedUrl& address, bool user_gesture);

    PopupHosts hosts_;
    Opener& opener_;
    HandOverPace& pace_;
};

// For WebViewOptions::on_new_window: parses the requested address and asks
// the policy. No address (empty), or one the parser refuses, is denied and
// handed to nothing. `policy` and `parser` must outlive the handler.
NewWindowHandler make_new_window_handler(NewWindowPolicy& policy, const UrlParser& parser);

} // namespace velmora::navigation
