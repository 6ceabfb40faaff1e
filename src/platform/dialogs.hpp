// Message boxes of the shell. A box has no owner window, so it is shown
// even while the main window is hidden in the tray.
//
// confirm() blocks the calling thread until the user answers, while the event
// loop goes on running; its caller is the update thread. Do not call it from
// a handler on the event loop's thread.
//
// ask() is the main thread's way: it puts the same box on screen and returns
// at once; the answer arrives later on the main thread, and the asker can
// take the box away unanswered (a question the situation has answered, such
// as a page that does not respond and then responds again).
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace velmora {

enum class DialogKind { Info, Warning, Error };

struct ConfirmDialog {
    std::string title;
    std::string message;
    DialogKind kind = DialogKind::Info;
    // The first button, the one that answers yes.
    std::string confirm_label;
    // The second button.
    std::string decline_label;
};

// A box that ask() put on screen. Destroying it takes the box off the screen
// if it is still there; its answer handler is then never called.
class OpenQuestion {
public:
    virtual ~OpenQuestion() = default;
};

// Called at most once, on the main thread: true for the confirm button; the
// decline button and closing the box are false. The handler may destroy the
// question it answers.
using AnswerHandler = std::function<void(bool confirmed)>;

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // True exactly when the confirm button was chosen. The decline button,
    // closing the box, and a box that could not be shown at all are false.
    virtual bool confirm(const ConfirmDialog& dialog) = 0;

    // Main thread. Shows `dialog` and returns at once; `answered` gets the
    // user's answer. Nothing when the box cannot be shown (`answered` is
    // then never called).
    virtual std::unique_ptr<OpenQuestion> ask(const ConfirmDialog& dialog, AnswerHandler answered) = 0;
};

} // namespace velmora
