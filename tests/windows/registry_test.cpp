// The registry port against the real registry (and the in-memory fake
// against the same expectations), and the Run-key autostart writing the
// real Run and StartupApproved keys. Everything a test writes is removed
// again; values are named uniquely per test.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "autostart/registry_autostart.hpp"
#include "platform/fakes/fake_registry.hpp"
#include "platform/windows/registry.hpp"
#include "platform/windows/text.hpp"
#include "shell/shell_texts.hpp"
#include "support.hpp"

namespace velmora::windows_platform {
namespace {

using fakes::FakeRegistry;
using Bytes = std::vector<std::uint8_t>;

// Takes the converted text out without checking it, so pass only well-formed UTF-8, as the callers
// here do. The temporary string lives until the end of the full expression, which covers the API
// call that gets its c_str().
std::wstring wide(std::string_view text) { return to_wide(text).value(); }
HKEY root_of(Hive hive) { return hive == Hive::Machine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }
const char* hive_name(Hive hive) { return hive == Hive::Machine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER"; }

// Any failure to open counts as absent, a refused read included.
bool key_exists(Hive hive, std::string_view path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root_of(hive), wide(path).c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// A value as the system reads it back, bypassing the port.
struct RawValue {
    // A default RawValue has no data, so value_or(RawValue{}) turns a missing value into a failed
    // comparison instead of a read through an empty optional.
    DWORD type = REG_NONE;
    Bytes data;
};
// Reads in two steps: a call without a buffer asks for the size, and a second call fills a buffer
// of that size. Failure of either gives nullopt, so a missing value and an unreadable one look the
// same.
std::optional<RawValue> read_raw(Hive hive, std::string_view path, std::string_view name) {
    DWORD size = 0;
    RawValue value;
    // RRF_NOEXPAND keeps a REG_EXPAND_SZ value as stored; without it the system would expand the
    // variables in it.
    if (RegGetValueW(root_of(hive), wide(path).c_str(), wide(name).c_str(), RRF_RT_ANY | RRF_NOEXPAND, &value.type,
                     nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    value.data.resize(size);
    if (RegGetValueW(root_of(hive), wide(path).c_str(), wide(name).c_str(), RRF_RT_ANY | RRF_NOEXPAND, &value.type,
                     value.data.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    // The size went in as the buffer's capacity and came back as the bytes copied, which can be
    // fewer than the first call announced.
    value.data.resize(size);
    return value;
}
std::optional<std::wstring> read_text(Hive hive, std::string_view path, std::string_view name) {
    auto value = read_raw(hive, path, name);
    // Only a plain REG_SZ counts as text; a REG_EXPAND_SZ value gives nullopt, so a comparison
    // with the expected text also checks the type.
    if (!value || value->type != REG_SZ) return std::nullopt;
    // The data is counted in bytes and the string in UTF-16 units: "ab" stored with its NUL is 6
    // bytes, hence 3 units, and 2 once the terminator is dropped below.
    std::wstring text(reinterpret_cast<const wchar_t*>(value->data.data()), value->data.size() / sizeof(wchar_t));
    if (!text.empty() && text.back() == L'\0') text.pop_back();
    return text;
}

// Reduces a result to its kind of failure, with nullopt for success. A comparison with an expected
// kind therefore fails cleanly on an unexpected success, and error() is never read from a result
// that holds a value.
template <typename T>
std::optional<RegistryFailure> failure_of(const RegistryResult<T>& result) {
    if (result) return std::nullopt;
    return result.error().kind;
}

// --- the port's contract, on the real registry and on the fake ---------------

struct Backend {
    // Becomes the suffix of the generated test names, so it must be unique among the backends and
    // hold only characters GoogleTest accepts there.
    const char* name;
    // A factory, not an instance, so that each test starts with a registry object of its own.
    std::function<std::unique_ptr<Registry>()> make;
};

class RegistryContractTest : public ::testing::TestWithParam<Backend> {
protected:
    std::unique_ptr<Registry> registry_ = GetParam().make();
    // A key of this test's own under the user's hive.
    std::string sandbox_ = "Software\\Velmora-tests\\" + windows_test::unique_name("registry");

    // Goes straight to the system for both backends. With the fake there is normally nothing to
    // delete, and the ignored result allows for that. The whole tree goes, including subkeys such
    // as "\a\b".
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, wide(sandbox_).c_str()); }

    // Returns null after recording a failure, because the ASSERT macros cannot be used in a
    // function that returns a value. Callers must check the pointer before using it.
    std::unique_ptr<RegistryKey> created() {
        auto key = registry_->create(Hive::User, sandbox_);
        EXPECT_TRUE(key) << key.error().message;
        return key ? std::move(*key) : nullptr;
    }
};

TEST_P(RegistryContractTest, ValuesAreStoredAsTheSystemKeepsThemAndReadBackWithTheirType) {
    auto key = created();
    ASSERT_TRUE(key);
    // Quotes, a backslash, a two-byte character and one that needs a surrogate pair all pass
    // through the conversion. The expected bytes come from the fake's encoder in both runs, so the
    // win32 run also checks that encoder against the system.
    const std::string text = "\"C:\\Program Files\\Caf\xC3\xA9\" --autostart \xF0\x9F\x98\x80";
    ASSERT_TRUE(key->set_string("Velmora", text));
    // UTF-16LE with its NUL, a character beyond the BMP as a surrogate pair;
    // the name matches in any case.
    EXPECT_EQ(key->get("VELMORA"), (RegistryValue{RegistryType::String, FakeRegistry::string_bytes(text)}));

    const Bytes data{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF};
    // The second pass overwrites the twelve bytes with none: an empty value must still read back
    // as an existing binary value, not as NotFound.
    for (const Bytes& bytes : {data, Bytes{}}) {
        ASSERT_TRUE(key->set_binary("approval", bytes));
        EXPECT_EQ(key->get("approval"), (RegistryValue{RegistryType::Binary, bytes}));
    }

    ASSERT_TRUE(key->remove("Velmora"));
    EXPECT_EQ(failure_of(key->get("Velmora")), RegistryFailure::NotFound);
    // Removing an absent value is reported as a failure; callers that don't mind its absence have
    // to accept NotFound themselves.
    EXPECT_EQ(failure_of(key->remove("Velmora")), RegistryFailure::NotFound);
    EXPECT_EQ(failure_of(key->set_string("bad", "\xFF\xFE")), RegistryFailure::Other);
}

TEST_P(RegistryContractTest, OpeningTellsAMissingKeyFromARefusedWrite) {
    // Nothing has created the sandbox key yet, so its parent is missing too, and open() must not
    // create either.
    auto missing = registry_->open(Hive::User, sandbox_ + "\\missing", KeyAccess::Read);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, RegistryFailure::NotFound);
    EXPECT_FALSE(missing.error().message.empty());

    // create() makes the keys above it too.
    ASSERT_TRUE(registry_->create(Hive::User, sandbox_ + "\\a\\b"));
    // Created as "a" and opened as "A": key names match in any case, as value names do.
    auto parent = registry_->open(Hive::User, sandbox_ + "\\A", KeyAccess::Read);
    ASSERT_TRUE(parent);
    // The value "x" does not exist yet, but remove() must still answer AccessDenied, not NotFound:
    // the handle's read-only access decides first.
    for (auto refused : {(*parent)->set_string("x", "y"), (*parent)->set_binary("x", Bytes{1}), (*parent)->remove("x")})
        EXPECT_EQ(failure_of(refused), RegistryFailure::AccessDenied);

    // The same key accepts the same write through a handle opened for writing, which shows that
    // the refusals above came from the requested access and not from the key.
    auto writable = registry_->open(Hive::User, sandbox_ + "\\a", KeyAccess::ReadWrite);
    ASSERT_TRUE(writable);
    EXPECT_TRUE((*writable)->set_string("x", "y"));
}

INSTANTIATE_TEST_SUITE_P(Backends, RegistryContractTest,
                         ::testing::Values(Backend{"win32", [] { return std::make_unique<Win32Registry>(); }},
                                           Backend{"fake", [] { return std::make_unique<FakeRegistry>(); }}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(Win32RegistryTest, FailuresCarryTheSystemsDescription) {
    auto missing = Win32Registry().open(Hive::User, "Software\\Velmora-tests\\no-such-key", KeyAccess::Read);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, system_message(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(missing.error().message.find("error "), std::string::npos) << missing.error().message;
}

// --- autostart on the real Run keys -------------------------------------------

// The real registry, except that the machine-wide hive refuses every write as
// it does for a user who is not elevated (under Wine it never refuses).
class MachineRefused final : public Registry {
public:
    // Reads of the machine's hive still reach the real registry, so code under test can see what
    // is there and is refused only when it asks to write.
    RegistryResult<std::unique_ptr<RegistryKey>> open(Hive hive, std::string_view path, KeyAccess access) override {
        if (hive == Hive::Machine && access == KeyAccess::ReadWrite) return refused();
        return real_.open(hive, path, access);
    }
    // Creating a key is a write in itself, so the machine's hive refuses it without looking at
    // whether the key exists.
    RegistryResult<std::unique_ptr<RegistryKey>> create(Hive hive, std::string_view path) override {
        if (hive == Hive::Machine) return refused();
        return real_.create(hive, path);
    }

private:
    // The std::unexpected converts to either method's result type, so open() and create() fail
    // with the same kind and the system's own text.
    static std::unexpected<RegistryError> refused() {
        return std::unexpected(RegistryError{RegistryFailure::AccessDenied, system_message(ERROR_ACCESS_DENIED)});
    }
    Win32Registry real_;
};

// The parameter is the hive where the entry must end up. For Machine the autostart gets the real
// registry; for User it gets the one that refuses machine-wide writes, so the entry has to fall
// back to the user's hive.
class RunKeyAutostartTest : public ::testing::TestWithParam<Hive> {
protected:
    const std::string name_ = windows_test::unique_name("Velmora-test");
    const std::string program_ = "C:\\Program Files\\Velmora Test\\velmora.exe";
    Win32Registry real_;
    MachineRefused machine_refused_;
    // Members are initialised in declaration order, so both registries must stay above this
    // reference, and autostart_ below it. The cast gives the two branches a common type.
    Registry& registry_ = GetParam() == Hive::Machine ? static_cast<Registry&>(real_) : machine_refused_;
    autostart::RegistryAutostart autostart_{registry_, {name_, program_, {std::string(shell::kAutostartArgument)}}};
    const Hive written_ = GetParam();
    const Hive other_ = GetParam() == Hive::Machine ? Hive::User : Hive::Machine;
    std::vector<std::pair<Hive, std::string_view>> made_keys_;

    void SetUp() override {
        if (GetParam() == Hive::Machine) {
            HKEY key = nullptr;
            // Opens the key or creates it, asking for write access, as a probe. A skip here leaves
            // out the test body, but TearDown still runs.
            if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, wide(autostart::kRunKey).c_str(), 0, nullptr, 0,
                                KEY_READ | KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
                GTEST_SKIP() << "this user may not write the machine-wide Run key";
            RegCloseKey(key);
        }
    }

    // Cleans both hives, since a failing test may have written to the wrong one. Results are
    // ignored because most of these values were never made.
    void TearDown() override {
        for (Hive hive : {Hive::Machine, Hive::User}) {
            for (auto path : {autostart::kRunKey, autostart::kStartupApprovedKey})
                RegDeleteKeyValueW(root_of(hive), wide(path).c_str(), wide(name_).c_str());
        }
        for (auto [hive, path] : made_keys_) RegDeleteKeyW(root_of(hive), wide(path).c_str());
    }

    // The StartupApproved key as the system's start-up settings make it;
    // removed again after the test when it was not there before.
    void make_startup_approved_key() {
        // A key that was already there is not recorded in made_keys_, so TearDown leaves it in
        // place with the entries of other programs.
        if (key_exists(written_, autostart::kStartupApprovedKey)) return;
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(root_of(written_), wide(autostart::kStartupApprovedKey).c_str(), 0, nullptr, 0,
                                  KEY_WRITE, nullptr, &key, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(key);
        made_keys_.emplace_back(written_, autostart::kStartupApprovedKey);
    }
};

TEST_P(RunKeyAutostartTest, EnableWritesTheQuotedCommandAsAStringInOneHiveAndDisableRemovesIt) {
    // Must be read before enable(), or a key that enable() wrongly created would pass for one that
    // was there already.
    const bool had_approved_key = key_exists(written_, autostart::kStartupApprovedKey);
    ASSERT_TRUE(autostart_.enable());

    auto stored = read_raw(written_, autostart::kRunKey, name_);
    ASSERT_TRUE(stored) << "no Run value under " << hive_name(written_);
    EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(read_text(written_, autostart::kRunKey, name_),
              L"\"C:\\Program Files\\Velmora Test\\velmora.exe\" --autostart");
    // An entry in both hives would start the program twice at log-on.
    EXPECT_FALSE(read_raw(other_, autostart::kRunKey, name_)) << hive_name(other_);
    // Where the system has no StartupApproved key, none is made.
    if (!had_approved_key) {
        EXPECT_FALSE(key_exists(written_, autostart::kStartupApprovedKey));
    }
    EXPECT_EQ(autostart_.is_enabled(), true);

    ASSERT_TRUE(autostart_.disable());
    EXPECT_FALSE(read_raw(written_, autostart::kRunKey, name_));
    EXPECT_EQ(autostart_.is_enabled(), false);
}

TEST_P(RunKeyAutostartTest, ASwitchedOffEntryReadsAsNotEnabledUntilEnableApprovesItAgain) {
    // Has to come before enable(), which writes an approval only where this key exists.
    make_startup_approved_key();
    ASSERT_TRUE(autostart_.enable());
    const Bytes approved{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    auto approval = read_raw(written_, autostart::kStartupApprovedKey, name_);
    ASSERT_TRUE(approval);
    EXPECT_EQ(approval->type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(approval->data, approved);

    // Switched off as the system's start-up settings do it.
    const Bytes off{0x03, 0, 0, 0, 0x5A, 0x1C, 0x7E, 0x42, 0x3B, 0x9D, 0xDA, 0x01};
    ASSERT_EQ(RegSetKeyValueW(root_of(written_), wide(autostart::kStartupApprovedKey).c_str(), wide(name_).c_str(),
                              REG_BINARY, off.data(), static_cast<DWORD>(off.size())),
              ERROR_SUCCESS);
    // The Run value is still present, so the answer can only come from the approval data.
    EXPECT_EQ(autostart_.is_enabled(), false);

    ASSERT_TRUE(autostart_.enable());
    EXPECT_EQ(read_raw(written_, autostart::kStartupApprovedKey, name_).value_or(RawValue{}).data, approved);
    EXPECT_EQ(autostart_.is_enabled(), true);

    // Disable leaves the approval as it is.
    ASSERT_TRUE(autostart_.disable());
    EXPECT_EQ(read_raw(written_, autostart::kStartupApprovedKey, name_).value_or(RawValue{}).data, approved);
}

// The User case is called "MachineRefused" because the entry lands in the user's hive only when
// the machine's refuses it.
INSTANTIATE_TEST_SUITE_P(Hives, RunKeyAutostartTest, ::testing::Values(Hive::Machine, Hive::User),
                         [](const auto& param) {
                             return std::string(param.param == Hive::Machine ? "MachineWritable" : "MachineRefused");
                         });

} // namespace
} // namespace velmora::windows_platform
