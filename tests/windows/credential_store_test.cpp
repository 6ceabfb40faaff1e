// The Credential Manager store, checked against what CredReadW itself
// returns, and the downtime vault running on it.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sodium.h>
#include <windows.h>
#include <wincred.h>

#include "downtime/texts.hpp"
#include "downtime/vault.hpp"
#include "platform/windows/credential_store.hpp"
#include "platform/windows/random.hpp"
#include "platform/windows/text.hpp"
#include "support.hpp"

namespace velmora::windows_platform {
namespace {

// Writes credentials through CredentialManagerStore and checks them with CredReadW, so a mistake
// the store makes both when writing and when reading still shows. The fixture gives each of its
// tests an entry with a unique name and deletes it afterwards; the vault test plants its own entry
// and removes it with delete_secret as its last step. read_directly hands the buffer from
// CredReadW to a SystemCredential, which releases it with CredFree. The strings and the blob are
// pointers into that buffer, so they must be read while the SystemCredential lives.
struct CredFreer {
    void operator()(CREDENTIALW* c) const { CredFree(c); }
};
using SystemCredential = std::unique_ptr<CREDENTIALW, CredFreer>;

// Reads the entry the way any other program would, bypassing the port.
SystemCredential read_directly(const std::string& target, DWORD* error = nullptr) {
    PCREDENTIALW raw = nullptr;
    const std::wstring name = to_wide(target).value();
    if (!CredReadW(name.c_str(), CRED_TYPE_GENERIC, 0, &raw)) {
        // Taken straight after the failed call, before another Windows call can overwrite it. On
        // success *error stays as it was, so callers start it at 0.
        if (error) *error = GetLastError();
        return nullptr;
    }
    return SystemCredential(raw);
}

std::vector<std::uint8_t> blob_of(const CREDENTIALW& c) {
    // Two pointers in braces select the range constructor, because a pointer is no byte value for
    // a list. The size counts bytes, and NULs inside the blob are kept.
    return {c.CredentialBlob, c.CredentialBlob + c.CredentialBlobSize};
}

// Strings in a CREDENTIALW may be null, and building a std::wstring from null is undefined. Null
// and empty therefore compare alike.
std::wstring text_or_empty(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

class CredentialStoreTest : public ::testing::Test {
protected:
    CredentialEntry entry_{};
    CredentialManagerStore store_;

    void SetUp() override {
        const std::string account = windows_test::unique_name("account");
        // The target name is the account, a dot and the service name, so a unique account makes
        // the target unique too.
        entry_ = CredentialEntry{account + ".net.velmora.desktop.test", "net.velmora.desktop.test", account,
                                 "Velmora test layer, format 1"};
    }
    void TearDown() override {
        const std::wstring name = to_wide(entry_.target_name).value();
        // Runs after a failed ASSERT as well. The result is ignored because a test may have
        // removed its entry already or never written one.
        CredDeleteW(name.c_str(), CRED_TYPE_GENERIC, 0);
    }
};

TEST_F(CredentialStoreTest, WriteStoresEveryFieldAsAnyReaderSeesIt) {
    std::vector<std::uint8_t> secret(32);
    // Gives 32 different bytes from 0xE0 to 0xFF: i = 0 gives 0xF0, 15 gives 0xFF, 16 gives 0xE0.
    // A shifted, shortened or text-converted blob would not compare equal.
    for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<std::uint8_t>(0xF0 ^ i);
    secret[5] = 0;  // a NUL inside the blob is just a byte
    ASSERT_TRUE(store_.write(entry_, secret));

    DWORD error = 0;
    SystemCredential c = read_directly(entry_.target_name, &error);
    ASSERT_TRUE(c) << "CredReadW: " << system_message(error);
    EXPECT_EQ(c->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
    EXPECT_EQ(c->Flags, 0u);
    EXPECT_EQ(to_utf8(text_or_empty(c->TargetName)), entry_.target_name);
    EXPECT_EQ(to_utf8(text_or_empty(c->UserName)), entry_.account);
    EXPECT_EQ(text_or_empty(c->TargetAlias), L"");
    EXPECT_EQ(to_utf8(text_or_empty(c->Comment)), entry_.comment);
    EXPECT_EQ(c->Persist, static_cast<DWORD>(CRED_PERSIST_ENTERPRISE));
    EXPECT_EQ(c->AttributeCount, 0u);
    EXPECT_EQ(blob_of(*c), secret);

    // The outer result tells whether the read worked, the inner optional whether an entry exists;
    // hence the double dereference for the bytes.
    auto read = store_.read(entry_);
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, secret);
}

TEST_F(CredentialStoreTest, WriteReplacesAnEntryOfAnotherLength) {
    ASSERT_TRUE(store_.write(entry_, std::vector<std::uint8_t>(16, 0xAB)));
    auto first = store_.read(entry_);
    ASSERT_TRUE(first && first->has_value());
    EXPECT_EQ((*first)->size(), 16u);

    const std::vector<std::uint8_t> replacement(32, 0x5A);
    ASSERT_TRUE(store_.write(entry_, replacement));
    SystemCredential c = read_directly(entry_.target_name);
    ASSERT_TRUE(c);
    // The whole blob is compared, so a cut to the old 16 bytes or a leftover 0xAB would fail.
    EXPECT_EQ(blob_of(*c), replacement);
}

TEST_F(CredentialStoreTest, DeleteTwiceSecondFindsNothing) {
    ASSERT_TRUE(store_.write(entry_, std::vector<std::uint8_t>(32, 1)));
    auto first = store_.remove(entry_);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_EQ(*first, CredentialRemoval::Deleted);
    auto second = store_.remove(entry_);
    ASSERT_TRUE(second) << second.error().message;
    // Removing an absent entry is a success with its own value, not an error.
    EXPECT_EQ(*second, CredentialRemoval::NotFound);

    DWORD error = 0;
    EXPECT_FALSE(read_directly(entry_.target_name, &error));
    // Pins the reason: any other failure of CredReadW would also give a null pointer.
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_NOT_FOUND));
    auto read = store_.read(entry_);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_FALSE(read->has_value());
}

TEST_F(CredentialStoreTest, EntriesTheManagerCannotHoldAreRefusedBeforeAnyCall) {
    struct Case {
        const char* what;
        CredentialEntry entry;
    };
    // A valid target, so the two cases that use it can be refused only for the user name or the
    // comment.
    const std::string ok = entry_.target_name;
    // Each length is one past its limit: 32768, 514 and 257. In the last case 0xC3 opens a
    // two-byte UTF-8 sequence, but "(" cannot continue one.
    const Case cases[] = {
        {"empty target", {"", "s", "a", "c"}},
        {"target over 32,767 characters", {std::string(32768, 't'), "s", "a", "c"}},
        {"user name over 513 characters", {ok, "s", std::string(514, 'a'), "c"}},
        {"comment over 256 characters", {ok, "s", "a", std::string(257, 'c')}},
        {"target not UTF-8", {"\xC3(", "s", "a", "c"}},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(store_.accepts(c.entry)) << c.what;
        EXPECT_FALSE(store_.write(c.entry, std::vector<std::uint8_t>(32, 1))) << c.what;
    }
    // Shows that accepts does not simply refuse everything.
    EXPECT_TRUE(store_.accepts(entry_));
    DWORD error = 0;
    EXPECT_FALSE(read_directly(entry_.target_name, &error));
}

// The vault's whole path on the real store: a 16-byte entry left by
// something else is malformed until a request to create replaces it.
TEST(DowntimeVaultOnCredentialManager, SixteenByteEntryIsMalformedUntilReplaced) {
    CredentialManagerStore store;
    SystemRandom random;
    const std::string vault_id = windows_test::unique_name("vault ü");
    // The planted entry must have the target name that get_secret derives from the same vault_id,
    // or the malformed case is never reached.
    const CredentialEntry entry = downtime::vault_entry(vault_id);
    ASSERT_TRUE(store.write(entry, std::vector<std::uint8_t>(16, 0x11)));

    auto refused = downtime::get_secret(store, random, vault_id, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, downtime::kSecretMalformed);
    SystemCredential unchanged = read_directly(entry.target_name);
    ASSERT_TRUE(unchanged);
    // The failed lookup must leave the foreign entry as it was.
    EXPECT_EQ(unchanged->CredentialBlobSize, 16u);

    auto created = downtime::get_secret(store, random, vault_id, true);
    ASSERT_TRUE(created) << created.error().message;
    ASSERT_TRUE(created->has_value());
    // Base64 of 32 bytes: 11 groups of 4 characters, the last one padded, make 44. The caller gets
    // this text, while the store holds the raw bytes.
    ASSERT_EQ((*created)->size(), 44u);

    SystemCredential replaced = read_directly(entry.target_name);
    ASSERT_TRUE(replaced);
    std::vector<std::uint8_t> decoded(32);
    std::size_t decoded_size = 0;
    // With no end pointer given, sodium fails on trailing characters it could not decode, so 0
    // means the whole text was valid.
    ASSERT_EQ(sodium_base642bin(decoded.data(), decoded.size(), (*created)->data(), (*created)->size(), nullptr,
                                &decoded_size, nullptr, sodium_base64_VARIANT_ORIGINAL),
              0);
    EXPECT_EQ(decoded_size, 32u);
    EXPECT_EQ(blob_of(*replaced), decoded);
    EXPECT_EQ(to_utf8(text_or_empty(replaced->UserName)), downtime::vault_account(vault_id));

    // The same secret comes back; deleting empties the vault, twice over.
    auto again = downtime::get_secret(store, random, vault_id, false);
    ASSERT_TRUE(again && again->has_value());
    EXPECT_EQ(**again, **created);
    EXPECT_TRUE(downtime::delete_secret(store, vault_id));
    EXPECT_TRUE(downtime::delete_secret(store, vault_id));
    auto gone = downtime::get_secret(store, random, vault_id, false);
    ASSERT_TRUE(gone);
    // With creation off, a missing entry is a success without a value, unlike the malformed one
    // above, which is an error.
    EXPECT_FALSE(gone->has_value());
}

} // namespace
} // namespace velmora::windows_platform
