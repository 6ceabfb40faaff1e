/*
 * Records each address before answering, so refused ones are kept too.
 */
#include "platform/fakes/fake_opener.hpp"

namespace velmora::fakes {

Status FakeOpener::open(std::string_view address) {
    opened.emplace_back(address);
    if (fail_with) return fail(*fail_with);
    return {};
}

} // namespace velmora::fakes
