// Modal message boxes of the shell. A box has no owner window, so it is shown
// even while the main window is hidden in the tray.
//
// confirm() blocks the calling thread until the user answers, while the event
// loop goes on running; its caller is the update thread. Do not call it from
// a handler on the event loop's thread.
#pragma once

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

class Dialogs {
public:
    virtual ~Dialogs() = default;

    // True exactly when the confirm button was chosen. The decline button,
    // closing the box, and a box that could not be shown at all are false.
    virtual bool confirm(const ConfirmDialog& dialog) = 0;
};

} // namespace velmora
