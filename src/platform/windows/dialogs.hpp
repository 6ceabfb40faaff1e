// Windows message boxes: a task dialog with the two labels as its own
// buttons (a plain message box cannot name its buttons), no owner window.
//
// confirm() may be called from any thread: the dialog belongs to the calling
// thread and runs its own modal loop there. The executable must carry a
// manifest that selects version 6 of the common controls (common_controls.rc
// in this folder), where TaskDialogIndirect lives.
#pragma once

#include "platform/dialogs.hpp"

namespace velmora::windows_platform {

class TaskDialogs final : public Dialogs {
public:
    bool confirm(const ConfirmDialog& dialog) override;
};

} // namespace velmora::windows_platform
