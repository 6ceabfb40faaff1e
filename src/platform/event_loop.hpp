// The event loop of the main thread. Every handler of the shell runs on it;
// other threads reach it only through post().
#pragma once

#include <functional>

namespace velmora {

class EventLoop {
public:
    virtual ~EventLoop() = default;

    // Any thread. Queues `task` to run on the main thread, in posting order.
    // Returns false when the loop can no longer take tasks.
    virtual bool post(std::function<void()> task) = 0;

    // Main thread. Runs until an exit is requested and returns its code.
    virtual int run() = 0;

    // Any thread. Asks run() to return `code`. Returns false when the request
    // could not be delivered.
    virtual bool request_exit(int code) = 0;
};

} // namespace velmora
