// The Windows form of the administrator's policy: REG_DWORD values under
// HKEY_LOCAL_MACHINE\SOFTWARE\Policies\Corvantis\Velmora, then the same key
// of HKEY_CURRENT_USER; for each value the machine's wins. A value of
// another type or range is ignored with one line, and the user's value, if
// any, is read in its place. Main thread.
#pragma once

#include "platform/policy.hpp"
#include "platform/registry.hpp"

namespace velmora::policy {

class RegistryPolicy final : public Policy {
public:
    explicit RegistryPolicy(Registry& registry) : registry_(registry) {}
    PolicyReading read() override;

private:
    Registry& registry_;
};

} // namespace velmora::policy
