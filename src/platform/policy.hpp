// The administrator's policy: settings an organisation's IT sets for every
// shell on its computers (Windows: the Policies registry keys; Linux: a
// file of root's). A policy only ever turns a feature off or fixes a choice
// the user could otherwise make; where the shell connects and which key it
// trusts stay the built-in configuration's. Read once, on the main thread,
// before the setup hook.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace velmora {

// Each value is nothing when no policy sets it (or the one set was ignored).
struct AdminPolicy {
    // false: no update thread.
    std::optional<bool> updates_enabled;
    // The start-at-login entry is made to match, and the user cannot change it.
    std::optional<bool> autostart;
};

struct PolicyReading {
    AdminPolicy values;
    // One diagnostic line per value that was ignored (wrong type or range)
    // and per source that could not be read; the rest still applies.
    std::vector<std::string> lines;
};

class Policy {
public:
    virtual ~Policy() = default;
    // Absent or unreadable sources change nothing: an empty reading.
    virtual PolicyReading read() = 0;
};

} // namespace velmora
