/*
 * Keeps secrets as generic credentials, with every operation going through widen() first, so that
 * an entry the system could not hold is refused before any system call. The target name and the
 * generic type alone select a credential; account and comment are only stored with it. The buffers
 * that hold a secret for or from the system are wiped before they are freed, and a missing entry
 * is an ordinary answer rather than an error.
 */
#include "platform/windows/credential_store.hpp"

#include <memory>
#include <string>

#include <windows.h>
#include <wincred.h>

#include "platform/windows/text.hpp"

namespace velmora::windows_platform {
namespace {

// Runs when a UniqueCredential goes out of scope, so each way out of read() wipes and frees what
// CredReadW allocated.
struct CredentialFreer {
    void operator()(CREDENTIALW* credential) const {
        if (!credential) return;
        // The secret's bytes are wiped before the system's copy is freed.
        if (credential->CredentialBlob && credential->CredentialBlobSize > 0)
            SecureZeroMemory(credential->CredentialBlob, credential->CredentialBlobSize);
        CredFree(credential);
    }
};
using UniqueCredential = std::unique_ptr<CREDENTIALW, CredentialFreer>;

struct WideEntry {
    std::wstring target_name;
    std::wstring user_name;
    std::wstring comment;
};

// Lengths are checked after the conversion because the system counts UTF-16 units, not UTF-8
// bytes: "é" is two bytes in the entry but one unit here. Each error names the field at fault.
Result<WideEntry> widen(const CredentialEntry& entry) {
    auto target = to_wide(entry.target_name);
    if (!target) return fail("the target name: " + target.error().message);
    auto user = to_wide(entry.account);
    if (!user) return fail("the account: " + user.error().message);
    auto comment = to_wide(entry.comment);
    if (!comment) return fail("the comment: " + comment.error().message);
    if (target->empty()) return fail("the target name is empty");
    if (target->size() > CRED_MAX_GENERIC_TARGET_NAME_LENGTH)
        return fail("the target name is longer than the credential manager allows");
    if (user->size() > CRED_MAX_USERNAME_LENGTH)
        return fail("the account is longer than the credential manager allows");
    if (comment->size() > CRED_MAX_STRING_LENGTH)
        return fail("the comment is longer than the credential manager allows");
    return WideEntry{std::move(*target), std::move(*user), std::move(*comment)};
}

std::unexpected<Error> system_failure(const char* call, DWORD code) {
    return fail(std::string(call) + " failed: " + system_message(code));
}

} // namespace

// Makes no system call: it runs the same checks as the other operations and drops the converted
// text.
Status CredentialManagerStore::accepts(const CredentialEntry& entry) const {
    auto wide = widen(entry);
    if (!wide) return std::unexpected(wide.error());
    return {};
}

Result<std::optional<CredentialSecret>> CredentialManagerStore::read(const CredentialEntry& entry) {
    auto wide = widen(entry);
    if (!wide) return std::unexpected(wide.error());
    PCREDENTIALW raw = nullptr;
    const BOOL found = CredReadW(wide->target_name.c_str(), CRED_TYPE_GENERIC, 0, &raw);
    // The error code is taken at once, since a later system call may overwrite it.
    const DWORD error = found ? ERROR_SUCCESS : GetLastError();
    UniqueCredential credential(raw);
    if (!found) {
        // An empty optional inside a successful result: callers can tell "no entry" from a failed
        // read.
        if (error == ERROR_NOT_FOUND) return std::optional<CredentialSecret>{};
        return system_failure("CredReadW", error);
    }
    const std::uint8_t* blob = credential->CredentialBlob;
    // The result is built from the blob before `credential` is destroyed, which wipes and frees
    // that memory. A blob of size 0 gives an empty secret, not an absent one.
    return std::optional<CredentialSecret>{CredentialSecret(blob, blob + credential->CredentialBlobSize)};
}

Status CredentialManagerStore::write(const CredentialEntry& entry, std::span<const std::uint8_t> secret) {
    auto wide = widen(entry);
    if (!wide) return std::unexpected(wide.error());
    if (secret.size() > CRED_MAX_CREDENTIAL_BLOB_SIZE)
        return fail("the secret is larger than the credential manager allows");
    // CredWriteW only reads the blob; its field is not const for history's
    // sake.
    CredentialSecret blob(secret.begin(), secret.end());
    wchar_t empty_alias[] = L"";

    // The structure only borrows its pointers: `wide`, `blob` and `empty_alias` must live until
    // CredWriteW has returned.
    CREDENTIALW credential{};
    credential.Flags = 0;
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = wide->target_name.data();
    credential.Comment = wide->comment.data();
    credential.CredentialBlobSize = static_cast<DWORD>(blob.size());
    credential.CredentialBlob = blob.data();
    credential.Persist = CRED_PERSIST_ENTERPRISE;
    credential.AttributeCount = 0;
    credential.Attributes = nullptr;
    credential.TargetAlias = empty_alias;
    credential.UserName = wide->user_name.data();

    const BOOL written = CredWriteW(&credential, 0);
    const DWORD error = written ? ERROR_SUCCESS : GetLastError();
    // Wipes the local copy whether or not the write succeeded, so it has to stay ahead of the
    // error return; the code was saved above because this comes in between.
    SecureZeroMemory(blob.data(), blob.size());
    if (!written) return system_failure("CredWriteW", error);
    return {};
}

// Account and comment take no part in finding the entry, but they must still pass widen().
Result<CredentialRemoval> CredentialManagerStore::remove(const CredentialEntry& entry) {
    auto wide = widen(entry);
    if (!wide) return std::unexpected(wide.error());
    if (CredDeleteW(wide->target_name.c_str(), CRED_TYPE_GENERIC, 0)) return CredentialRemoval::Deleted;
    const DWORD error = GetLastError();
    if (error == ERROR_NOT_FOUND) return CredentialRemoval::NotFound;
    return system_failure("CredDeleteW", error);
}

} // namespace velmora::windows_platform
