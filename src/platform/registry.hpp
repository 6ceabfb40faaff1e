// The system registry, as far as the shell uses it: keys under the
// machine-wide or the current user's hive, and their string and binary
// values. Paths and names are UTF-8 with backslashes between key names
// ("SOFTWARE\Microsoft\..."). Main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

enum class Hive {
    Machine,  // HKEY_LOCAL_MACHINE: every user of the computer
    User,     // HKEY_CURRENT_USER
};

enum class KeyAccess { Read, ReadWrite };

// Callers tell these apart: a missing key or value is often an answer, a
// refused access decides where the shell writes instead.
enum class RegistryFailure { NotFound, AccessDenied, Other };

struct RegistryError {
    RegistryFailure kind;
    std::string message;  // the system's description of the failure
};

template <typename T>
using RegistryResult = std::expected<T, RegistryError>;
using RegistryStatus = std::expected<void, RegistryError>;

// The system's numbers for the value types (REG_SZ, REG_BINARY); a value of
// another type is reported with its own number.
enum class RegistryType : std::uint32_t { String = 1, Binary = 3 };

struct RegistryValue {
    RegistryType type;
    // The bytes as stored. A string is UTF-16LE with its terminating NUL,
    // which is what another program reading the value sees.
    std::vector<std::uint8_t> data;

    bool operator==(const RegistryValue&) const = default;
};

// An open key. Writing through a key opened for reading is refused with
// AccessDenied.
class RegistryKey {
public:
    virtual ~RegistryKey() = default;
    virtual RegistryResult<RegistryValue> get(std::string_view name) = 0;
    // Stores `text` (UTF-8; anything else is refused) as a REG_SZ value.
    virtual RegistryStatus set_string(std::string_view name, std::string_view text) = 0;
    virtual RegistryStatus set_binary(std::string_view name, std::span<const std::uint8_t> data) = 0;
    // NotFound when there is no such value.
    virtual RegistryStatus remove(std::string_view name) = 0;
};

class Registry {
public:
    virtual ~Registry() = default;
    // Opens an existing key; NotFound when it does not exist.
    virtual RegistryResult<std::unique_ptr<RegistryKey>> open(Hive hive, std::string_view path,
                                                              KeyAccess access) = 0;
    // Opens the key for reading and writing, creating it (and any missing
    // key above it) first.
    virtual RegistryResult<std::unique_ptr<RegistryKey>> create(Hive hive, std::string_view path) = 0;
};

} // namespace velmora
