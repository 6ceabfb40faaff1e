// A real Secret Service for tests: gnome-keyring-daemon, on a D-Bus session
// bus of the test's own, in a throwaway home, so that the user's keyrings are
// never touched.
//
// The bus is not the one tests/session.sh provides: that bus starts services
// on demand from the system's .service files, so the first libsecret call
// would start a gnome-keyring-daemon in the real home, and "no Secret Service
// on the bus" could not be arranged. This bus starts nothing by itself.
//
// Main thread of the test.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <sys/types.h>

#include "core/error.hpp"

typedef struct _GDBusConnection GDBusConnection;

namespace velmora::testing_support {

class PrivateSessionBus {
public:
    // Starts a dbus-daemon with no service directories.
    static Result<std::unique_ptr<PrivateSessionBus>> start();
    ~PrivateSessionBus();  // stops the daemon
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    const std::string& address() const { return address_; }

    // Makes this bus the process's session bus (DBUS_SESSION_BUS_ADDRESS).
    // Call before anything in the process connects to a session bus. The
    // process's shared connection is told not to end the process when this
    // bus goes away first, as it does when the bus is stopped.
    Status become_session_bus();

    // Adds `rules` (<allow>/<deny> elements) to the bus's policy, replacing
    // those of an earlier call, and has the running bus apply them.
    Status set_policy_rules(const std::string& rules);

private:
    PrivateSessionBus() = default;
    void write_config(const std::string& extra_rules) const;

    std::filesystem::path dir_;
    std::string address_;
    pid_t pid_ = -1;
    GDBusConnection* shared_ = nullptr;  // our reference to the process's connection
};

class KeyringDaemon {
public:
    // Starts gnome-keyring-daemon's Secret Service component on the bus at
    // `bus_address` with a new login keyring, unlocked with a password given
    // on its standard input, and waits until it owns org.freedesktop.secrets.
    static Result<std::unique_ptr<KeyringDaemon>> start(const std::string& bus_address);
    ~KeyringDaemon();  // stops the daemon and removes its home
    KeyringDaemon(const KeyringDaemon&) = delete;
    KeyringDaemon& operator=(const KeyringDaemon&) = delete;

    // Where the keyring files live (XDG_DATA_HOME/keyrings).
    std::filesystem::path keyrings_dir() const { return home_ / "data" / "keyrings"; }

private:
    KeyringDaemon() = default;

    std::filesystem::path home_;
    pid_t pid_ = -1;
};

} // namespace velmora::testing_support
