// Elevation on Windows: membership of the Administrators group, read from
// the process token, and for a split token (User Account Control's filtered
// token of an administrator) from the full token linked to it.
#pragma once

#include "platform/elevation.hpp"

namespace velmora::windows_platform {

// What the token says, as its three questions are answered; pure, so that
// the rule reads the same in tests as in the shell.
struct TokenFacts {
    // CheckTokenMembership of the process's own token: Administrators
    // enabled (an elevated administrator, or one with User Account Control
    // off).
    bool administrators_enabled = false;
    // TokenElevationType is TokenElevationTypeLimited: the filtered half of
    // a split token, with a full token linked to it.
    bool limited_split_token = false;
    // CheckTokenMembership of that linked full token.
    bool linked_token_administrators = false;
};

bool can_elevate_with(const TokenFacts& facts);

// The facts of this process's token; a question the system does not answer
// counts as "no".
TokenFacts this_process_token_facts();

class TokenElevation final : public Elevation {
public:
    bool can_elevate() const override;
};

} // namespace velmora::windows_platform
