// How the notifiers start their worker thread. std::thread's constructor
// throws std::system_error when the system refuses a thread; a notifier
// whose start failed is destroyed without one.
#pragma once

#include <functional>
#include <thread>
#include <utility>

namespace velmora::windows_platform {

using WorkerStart = std::function<std::thread(std::function<void()>)>;

inline std::thread start_worker(std::function<void()> run) { return std::thread(std::move(run)); }

} // namespace velmora::windows_platform
