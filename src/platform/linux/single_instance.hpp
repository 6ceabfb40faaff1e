// Single instance on Linux: the Windows mutex and hand-over window become a
// lock file and a Unix socket, named after the identifier and the display the
// shell runs on (one instance per user and session), in a folder of the
// shell's own (0700, named after the identifier) inside the user's runtime
// folder. A second launch sends the same payload, in the same two forms,
// and waits for the running instance's answer the same 10 seconds; one whose
// message is closed unanswered (the instance is ending) looks again and takes
// the lock once it is free.
//
// Wire format on the socket: form (u32, little-endian), payload length (u32,
// little-endian), the payload; the running instance answers one byte once its
// callback has returned. It takes connections only from its own user, reads
// at most kMaxPayload bytes of payload and drops a connection that has not
// sent everything within the send timeout; all of it without blocking its
// main loop.
//
// start() and the callback run on the main thread (the GLib main context).
#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/single_instance.hpp"

namespace velmora::linux_platform {

class UnixSingleInstance final : public SingleInstance {
public:
    static constexpr std::size_t kMaxPayload = single_instance::kMaxPayloadBytes;

    // `runtime_dir`: where the shell's folder for the lock and socket is
    // made ($XDG_RUNTIME_DIR);
    // `session`: what tells this session's instance from another one of the
    // same user (the display).
    UnixSingleInstance(std::string identifier, std::filesystem::path runtime_dir, std::string session);
    ~UnixSingleInstance() override;

    Result<InstanceRole> start(const single_instance::HandOver& mine, HandOverCallback on_hand_over) override;
    // Removes the socket, then lets go of the lock.
    void release() override;

    // The runtime folder and session of this process's environment.
    static std::filesystem::path default_runtime_dir();
    static std::string current_session();

    struct Listener;

private:
    std::string identifier_;
    std::filesystem::path runtime_dir_;
    std::string session_;
    int lock_fd_ = -1;
    std::unique_ptr<Listener> listener_;
};

} // namespace velmora::linux_platform
