// Linux message boxes: a GTK message dialog with no transient parent, shown
// on the main loop while the calling thread (the update thread) waits for
// the answer; or, for ask(), left on screen without a loop of its own while
// the main loop goes on.
#pragma once

#include "platform/dialogs.hpp"
#include "platform/event_loop.hpp"

namespace velmora::linux_platform {

class GtkDialogs final : public Dialogs {
public:
    explicit GtkDialogs(EventLoop& loop) : loop_(loop) {}

    // Not on the main loop's thread: it would wait for itself.
    bool confirm(const ConfirmDialog& dialog) override;
    // Main thread.
    std::unique_ptr<OpenQuestion> ask(const ConfirmDialog& dialog, AnswerHandler answered) override;

private:
    EventLoop& loop_;
};

} // namespace velmora::linux_platform
