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
    // whether or not the running instance was reached. A running instance
    // that lets go while this launch looks for it (it is ending) leaves the
    // instance to this launch: First. An error means neither could be done
    // (the caller decides; the shell runs on).
    virtual Result<InstanceRole> start(const single_instance::HandOver& mine,
                                       HandOverCallback on_hand_over) = 0;

    // Lets go of the instance at once (nothing when this launch never held
    // it): a launch from now on is the first. The shell calls it as soon as
    // its event loop has returned, since no hand-over is answered after that
    // and the rest of its exit clean-up can take a while.
    virtual void release() = 0;
};

} // namespace velmora
