/*
 * Keeps yes/no answers under origin and kind pairs, and words the question about the devices.
 * decide() only reads the map, so an unanswered kind stays open until remember() stores an answer
 * for it.
 */
#include "browsing/consent_memory.hpp"

#include <algorithm>

#include "browsing/browsing_texts.hpp"
#include "navigation/link_texts.hpp"

namespace velmora::browsing {

ConsentDecision ConsentMemory::decide(const std::string& origin, const std::vector<PagePermission>& kinds) const {
    ConsentDecision decision;
    for (PagePermission kind : kinds) {
        auto it = answers_.find({origin, kind});
        if (it == answers_.end()) {
            if (std::find(decision.to_ask.begin(), decision.to_ask.end(), kind) == decision.to_ask.end())
                decision.to_ask.push_back(kind);
        } else if (!it->second) {
            // One stored denial settles the request: with the camera unanswered and the microphone
            // denied, the gathered camera is dropped and nothing is asked.
            return {ConsentDecision::Verdict::Deny, {}};
        }
    }
    // An empty request would otherwise leave to_ask empty and come out as Allow.
    if (kinds.empty()) return {ConsentDecision::Verdict::Deny, {}};
    decision.verdict = decision.to_ask.empty() ? ConsentDecision::Verdict::Allow : ConsentDecision::Verdict::Ask;
    return decision;
}

void ConsentMemory::remember(const std::string& origin, const std::vector<PagePermission>& kinds, bool allowed) {
    for (PagePermission kind : kinds) answers_[{origin, kind}] = allowed;
}

std::string consent_question(std::string_view site, const std::vector<PagePermission>& kinds) {
    const auto has = [&](PagePermission k) { return std::find(kinds.begin(), kinds.end(), k) != kinds.end(); };
    std::string devices;
    // The camera is named first whatever the order of kinds.
    if (has(PagePermission::Camera)) devices = kCamera;
    if (has(PagePermission::Microphone)) {
        if (!devices.empty()) devices += kDevicesJoiner;
        devices += kMicrophone;
    }
    return navigation::fill_positional(kUseDevicesQuestion, {site, devices});
}

} // namespace velmora::browsing
