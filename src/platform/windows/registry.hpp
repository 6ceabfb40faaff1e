// The Windows registry: HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER, in the
// process's own view (this is a 64-bit program, so the 64-bit one).
// ERROR_FILE_NOT_FOUND is NotFound, ERROR_ACCESS_DENIED is AccessDenied;
// every failure carries the system's description of its code.
#pragma once

#include "platform/registry.hpp"

namespace velmora::windows_platform {

class Win32Registry final : public Registry {
public:
    RegistryResult<std::unique_ptr<RegistryKey>> open(Hive hive, std::string_view path, KeyAccess access) override;
    RegistryResult<std::unique_ptr<RegistryKey>> create(Hive hive, std::string_view path) override;
};

} // namespace velmora::windows_platform
