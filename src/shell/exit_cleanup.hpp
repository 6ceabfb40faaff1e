// The shell's exit clean-up (the platform's: whatever notification is still
// queued goes out), run before the process ends and once for each end: when
// the event loop has returned, when a "Quit" cannot reach the loop, and on
// an update just before its installer starts (or the restart), on the
// update thread. Once that installer runs, the shell ends through its loop
// (instance released, tray icon removed), and that end runs no further
// clean-up. An installer that did not start leaves the shell running, and
// its next end runs the clean-up again.
//
// Any thread. A run waits for one in progress on another thread, so the
// shell's own end never runs beside the update's. After the shell's own end
// nothing runs the steps again: what they clean up may be gone by then.
#pragma once

#include <functional>
#include <mutex>

namespace velmora::shell {

class ExitCleanup {
public:
    explicit ExitCleanup(std::function<void()> steps);

    // An update's end, before its installer or restart starts: the steps.
    void run();
    // That installer has started: the process ends now, and the run before
    // it was the last.
    void installer_started();
    // The shell's own end: the steps, unless an installer has started after
    // they ran.
    void run_at_exit();

private:
    std::mutex mutex_;
    std::function<void()> steps_;
    bool installer_started_ = false;
    bool exited_ = false;
};

} // namespace velmora::shell
