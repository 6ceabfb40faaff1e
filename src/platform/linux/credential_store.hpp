// The credential store on Linux: the Secret Service (gnome-keyring, KWallet's
// bridge, KeePassXC...) over the session bus, through libsecret.
//
// An entry is one item of the service's default collection, found by the
// attributes of the schema "net.velmora.desktop.Credential" (its service and
// account, standing in for the Windows target name), labelled with the
// target name, its secret the raw bytes as "application/octet-stream". The
// Windows comment has no place in an item and is not kept.
//
// A locked keyring is unlocked through the service, which may ask the user;
// if it stays locked the operation fails. Without a Secret Service on the bus
// every operation fails: there is no file or plain-text fallback.
//
// Main thread. The calls block; each one is bounded by a deadline (see the
// constructor) after which it is cancelled and fails.
#pragma once

#include <chrono>

#include "platform/credential_store.hpp"

namespace velmora::linux_platform {

class SecretServiceStore final : public CredentialStore {
public:
    // D-Bus calls to the service end after GDBus's own 25 s, but an unlock
    // prompt waits for the user without any limit, and the shell's window
    // stays frozen while it does. The deadline is long enough to type a
    // keyring password into that prompt and short enough that a service
    // that never answers lets the shell go on.
    static constexpr std::chrono::seconds kDefaultDeadline{60};

    explicit SecretServiceStore(std::chrono::milliseconds deadline = kDefaultDeadline)
        : deadline_(deadline) {}

    Status accepts(const CredentialEntry& entry) const override;
    Result<std::optional<CredentialSecret>> read(const CredentialEntry& entry) override;
    Status write(const CredentialEntry& entry, std::span<const std::uint8_t> secret) override;
    Result<CredentialRemoval> remove(const CredentialEntry& entry) override;

private:
    std::chrono::milliseconds deadline_;
};

} // namespace velmora::linux_platform
