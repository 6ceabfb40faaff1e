// Windows message boxes: a task dialog with the two labels as its own
// buttons (a plain message box cannot name its buttons), no owner window.
//
// confirm() may be called from any thread: the dialog belongs to the calling
// thread and runs its own modal loop there. ask() is for a thread with a
// message loop (the main thread): it returns at once, and the box's modal
// loop starts from that loop's next message, so that everything the loop
// runs goes on inside it; a question taken away closes its box as Escape
// would, and its answer is dropped. The executable must carry a
// manifest that selects version 6 of the common controls (common_controls.rc
// in this folder), where TaskDialogIndirect lives.
#pragma once

#include "platform/dialogs.hpp"

namespace velmora::windows_platform {

class TaskDialogs final : public Dialogs {
public:
    bool confirm(const ConfirmDialog& dialog) override;
    std::unique_ptr<OpenQuestion> ask(const ConfirmDialog& dialog, AnswerHandler answered) override;
};

} // namespace velmora::windows_platform
