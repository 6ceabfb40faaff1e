// Whether the user the shell runs as can have a program started with
// administrator rights: what a per-machine installation's own update needs.
// Answered by the operating system once per question; any thread.
#pragma once

namespace velmora {

class Elevation {
public:
    virtual ~Elevation() = default;

    // True for an administrator: a process that has those rights now, or one
    // whose user is an administrator working without them until asked (a
    // split token). False for everyone else, who could only type another
    // person's credentials into the system's prompt.
    virtual bool can_elevate() const = 0;
};

} // namespace velmora
