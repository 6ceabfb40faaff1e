/*
 * Opens or creates a key under one of two root hives and hands it out as an object that owns the
 * handle and closes it when destroyed. Names, paths and strings arrive as UTF-8 and are converted
 * to UTF-16 before the registry is touched, so text that cannot be converted ends the call with
 * nothing read or written. Both setters meet in one private write, and a system status that ends a
 * call passes through one function that sorts it into a failure kind and attaches the system's
 * text.
 */
#include "platform/windows/registry.hpp"

#include <cstdint>
#include <memory>
#include <type_traits>

#include <windows.h>

#include "platform/windows/text.hpp"

namespace velmora::windows_platform {
namespace {

struct KeyCloser {
    void operator()(HKEY key) const {
        if (key) RegCloseKey(key);
    }
};
using UniqueKey = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

std::unexpected<RegistryError> failure(LSTATUS code) {
    const auto kind = code == ERROR_FILE_NOT_FOUND   ? RegistryFailure::NotFound
                      : code == ERROR_ACCESS_DENIED ? RegistryFailure::AccessDenied
                                                    : RegistryFailure::Other;
    return std::unexpected(RegistryError{kind, system_message(static_cast<DWORD>(code))});
}

// A name or text that is not UTF-8 would reach another value than asked for.
std::unexpected<RegistryError> not_text(const Error& error) {
    return std::unexpected(RegistryError{RegistryFailure::Other, error.message});
}

HKEY root_of(Hive hive) { return hive == Hive::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

class Win32Key final : public RegistryKey {
public:
    explicit Win32Key(UniqueKey key) : key_(std::move(key)) {}

    // An empty name reaches the key's default value. The bytes come back as stored: a string value
    // is still UTF-16, with whatever terminator its writer counted.
    RegistryResult<RegistryValue> get(std::string_view name) override {
        auto wide = to_wide(name);
        if (!wide) return not_text(wide.error());
        std::vector<std::uint8_t> data;
        // The value may grow between asking for its size and reading it;
        // then the read reports ERROR_MORE_DATA and we ask again.
        for (;;) {
            DWORD type = REG_NONE;
            DWORD size = 0;
            LSTATUS status = RegQueryValueExW(key_.get(), wide->c_str(), nullptr, &type, nullptr, &size);
            if (status != ERROR_SUCCESS) return failure(status);
            data.resize(size);
            // This read writes type and size again, so the type returned belongs to these bytes
            // even if the value was replaced since the first query.
            status = RegQueryValueExW(key_.get(), wide->c_str(), nullptr, &type, size ? data.data() : nullptr, &size);
            if (status == ERROR_MORE_DATA) continue;
            if (status != ERROR_SUCCESS) return failure(status);
            // A value that shrank in between leaves the buffer too long: sized for 40 bytes with
            // 24 read, it is cut to 24.
            data.resize(size);
            return RegistryValue{static_cast<RegistryType>(type), std::move(data)};
        }
    }

    RegistryStatus set_string(std::string_view name, std::string_view text) override {
        auto wide_text = to_wide(text);
        if (!wide_text) return not_text(wide_text.error());
        // The stored size counts the terminating NUL, as readers expect.
        const std::size_t bytes = (wide_text->size() + 1) * sizeof(wchar_t);
        // "abc" is stored as (3 + 1) * 2 = 8 bytes, an empty text as 2.
        return set(name, REG_SZ, reinterpret_cast<const BYTE*>(wide_text->c_str()), bytes);
    }

    RegistryStatus set_binary(std::string_view name, std::span<const std::uint8_t> data) override {
        return set(name, REG_BINARY, data.data(), data.size());
    }

    // Removing a value that does not exist is a NotFound failure, not a success.
    RegistryStatus remove(std::string_view name) override {
        auto wide = to_wide(name);
        if (!wide) return not_text(wide.error());
        if (LSTATUS status = RegDeleteValueW(key_.get(), wide->c_str()); status != ERROR_SUCCESS)
            return failure(status);
        return {};
    }

private:
    RegistryStatus set(std::string_view name, DWORD type, const BYTE* data, std::size_t size) {
        auto wide = to_wide(name);
        if (!wide) return not_text(wide.error());
        // The system takes a 32-bit size; without this check the cast would turn 2^32 + 5 bytes
        // into 5 and store a truncated value.
        if (size > MAXDWORD) return failure(ERROR_INVALID_PARAMETER);
        if (LSTATUS status = RegSetValueExW(key_.get(), wide->c_str(), 0, type, data, static_cast<DWORD>(size));
            status != ERROR_SUCCESS)
            return failure(status);
        return {};
    }

    UniqueKey key_;
};

} // namespace

RegistryResult<std::unique_ptr<RegistryKey>> Win32Registry::open(Hive hive, std::string_view path,
                                                                 KeyAccess access) {
    auto wide = to_wide(path);
    if (!wide) return not_text(wide.error());
    // Write access includes reading, so get() also works on a key opened for writing.
    const REGSAM rights = access == KeyAccess::Read ? KEY_READ : KEY_READ | KEY_WRITE;
    HKEY key = nullptr;
    if (LSTATUS status = RegOpenKeyExW(root_of(hive), wide->c_str(), 0, rights, &key); status != ERROR_SUCCESS)
        return failure(status);
    return std::make_unique<Win32Key>(UniqueKey(key));
}

// Missing parent keys along the path are created too, and the new keys are kept across restarts.
RegistryResult<std::unique_ptr<RegistryKey>> Win32Registry::create(Hive hive, std::string_view path) {
    auto wide = to_wide(path);
    if (!wide) return not_text(wide.error());
    HKEY key = nullptr;
    // An existing key is opened as it is; the rights asked for are checked
    // all the same, so a hive the user may only read still says so.
    if (LSTATUS status = RegCreateKeyExW(root_of(hive), wide->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                         KEY_READ | KEY_WRITE, nullptr, &key, nullptr);
        status != ERROR_SUCCESS)
        return failure(status);
    return std::make_unique<Win32Key>(UniqueKey(key));
}

} // namespace velmora::windows_platform
