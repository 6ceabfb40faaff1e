// The user's answers to permission prompts, per origin and kind, for as long
// as the shell runs (nothing is written anywhere: the next start asks again),
// and the question a prompt asks. Pure; one instance per shell, main thread.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/web_view_host.hpp"

namespace velmora::browsing {

struct ConsentDecision {
    enum class Verdict { Allow, Deny, Ask };
    Verdict verdict = Verdict::Ask;
    // For Ask: the kinds not answered yet, in the order asked.
    std::vector<PagePermission> to_ask;
};

class ConsentMemory {
public:
    // A request of `origin` for all of `kinds` at once (camera and
    // microphone come together): denied when the user denied any of them,
    // allowed when they allowed every one, otherwise asked about the rest.
    ConsentDecision decide(const std::string& origin, const std::vector<PagePermission>& kinds) const;

    void remember(const std::string& origin, const std::vector<PagePermission>& kinds, bool allowed);

private:
    std::map<std::pair<std::string, PagePermission>, bool> answers_;
};

// "app.velmora.example wants to use your camera and microphone": `site` is
// the origin as the user reads it (host, and port when there is one);
// `kinds` the camera, the microphone or both (the only kinds anyone is asked
// about).
std::string consent_question(std::string_view site, const std::vector<PagePermission>& kinds);

} // namespace velmora::browsing
