// An in-memory registry for unit tests. It keeps the port's contract (key
// paths and value names match without regard to ASCII case, a string is
// stored as UTF-16LE with its NUL, a key opened for reading refuses writes,
// a failed write changes nothing) and refuses on request: a whole hive's
// writes, as a non-elevated user meets the machine-wide hive, or one kind of
// operation on one key.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/registry.hpp"

namespace velmora::fakes {

class FakeRegistry final : public Registry {
public:
    enum class Operation {
        OpenRead,   // open(..., KeyAccess::Read)
        OpenWrite,  // open(..., KeyAccess::ReadWrite) and create()
        Get,
        Set,  // set_string and set_binary
        Remove,
    };

    RegistryResult<std::unique_ptr<RegistryKey>> open(Hive hive, std::string_view path, KeyAccess access) override;
    RegistryResult<std::unique_ptr<RegistryKey>> create(Hive hive, std::string_view path) override;

    // Arranges keys and values as another program would, past every refusal.
    void add_key(Hive hive, std::string_view path);
    void put(Hive hive, std::string_view path, std::string_view name, RegistryValue value);

    bool has_key(Hive hive, std::string_view path) const;
    std::optional<RegistryValue> value(Hive hive, std::string_view path, std::string_view name) const;
    // A REG_SZ value's text up to its NUL, as UTF-8; nothing for a missing
    // value or one of another type.
    std::optional<std::string> text(Hive hive, std::string_view path, std::string_view name) const;

    // Opening any key of `hive` for writing is refused with AccessDenied.
    void deny_writes(Hive hive);
    // `operation` on the key at `path` of `hive` fails with `kind`, every time.
    void fail_on(Hive hive, Operation operation, std::string_view path, RegistryFailure kind);

    // The text of a string value as stored: UTF-16LE with a NUL.
    static std::vector<std::uint8_t> string_bytes(std::string_view utf8);

private:
    friend class FakeRegistryKey;
    using KeyId = std::pair<Hive, std::string>;  // path folded to lower case
    using Values = std::map<std::string, RegistryValue>;  // names folded too

    struct Refusal {
        Hive hive;
        Operation operation;
        std::string path;  // folded; empty: every key of the hive
        RegistryFailure kind;
    };

    std::optional<RegistryError> refusal(Hive hive, Operation operation, const std::string& folded_path) const;
    Values* find(Hive hive, const std::string& folded_path);

    std::map<KeyId, Values> keys_;
    std::vector<Refusal> refusals_;
};

} // namespace velmora::fakes
