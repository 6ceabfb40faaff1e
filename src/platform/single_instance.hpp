// One shell per logon session. The first step of every launch, on the main
// thread, before any window or tray icon exists.
#pragma once

#include <functional>

#include "core/error.hpp"
#include "single_instance/hand_over.hpp"

namespace velmora {

enum class InstanceRole {
    First,   // this process is the one instance until it ends
    Second,  // another instance runs; this launch has handed over (or given up)
};

// Runs on the main thread, from the event loop, for each later launch.
using HandOverCallback = std::function<void(const single_instance::HandOver&)>;

class SingleInstance {
public:
    virtual ~SingleInstance() = default;  // the first instance lets go of its objects

    // Claims the instance or hands `mine` over to the one that holds it. On
    // Second the caller runs its exit clean-up and ends with exit code 0,
    // whether or not the running instance was reached. An error means
    // neither could be done (the caller decides; the shell runs on).
    virtual Result<InstanceRole> start(const single_instance::HandOver& mine,
                                       HandOverCallback on_hand_over) = 0;
};

} // namespace velmora
