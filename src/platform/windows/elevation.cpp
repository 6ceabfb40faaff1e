#include "platform/windows/elevation.hpp"

#include <windows.h>

#include "platform/windows/handles.hpp"

namespace velmora::windows_platform {
namespace {

// BUILTIN\Administrators (S-1-5-32-544).
bool administrators_member(HANDLE token) {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &administrators))
        return false;
    BOOL member = FALSE;
    const bool answered = CheckTokenMembership(token, administrators, &member) != FALSE;
    FreeSid(administrators);
    return answered && member;
}

} // namespace

bool can_elevate_with(const TokenFacts& facts) {
    return facts.administrators_enabled || (facts.limited_split_token && facts.linked_token_administrators);
}

TokenFacts this_process_token_facts() {
    TokenFacts facts;
    // Null: the calling thread's (here the process's) own token, as
    // CheckTokenMembership wants it.
    facts.administrators_enabled = administrators_member(nullptr);
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return facts;
    const UniqueHandle token(raw);
    TOKEN_ELEVATION_TYPE type{};
    DWORD size = 0;
    if (!GetTokenInformation(token.get(), TokenElevationType, &type, sizeof type, &size)) return facts;
    facts.limited_split_token = type == TokenElevationTypeLimited;
    if (!facts.limited_split_token) return facts;
    // The full token of a split token, given as an identification token:
    // enough to ask it about its groups.
    TOKEN_LINKED_TOKEN linked{};
    if (!GetTokenInformation(token.get(), TokenLinkedToken, &linked, sizeof linked, &size)) return facts;
    const UniqueHandle full(linked.LinkedToken);
    facts.linked_token_administrators = administrators_member(full.get());
    return facts;
}

bool TokenElevation::can_elevate() const { return can_elevate_with(this_process_token_facts()); }

} // namespace velmora::windows_platform
