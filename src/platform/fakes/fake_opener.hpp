// An in-memory Opener for unit tests: records every address it is handed, in
// call order, and can be told to fail with a system error text. Main thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/opener.hpp"

namespace velmora::fakes {

class FakeOpener final : public Opener {
public:
    Status open(std::string_view address) override;

    // Every address handed over, also those answered with fail_with.
    std::vector<std::string> opened;
    // When set, open() records the address and fails with this text.
    std::optional<std::string> fail_with;
};

} // namespace velmora::fakes
