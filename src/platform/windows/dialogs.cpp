/*
 * Shows a modal question with two named buttons and reduces every outcome to yes or no. Only a
 * press of the confirm button counts as yes; text that cannot be converted, a dialog that fails to
 * open and a cancelled one all give false.
 */
#include "platform/windows/dialogs.hpp"

#include <string>

#include <windows.h>
#include <commctrl.h>

#include "platform/windows/text.hpp"

namespace velmora::windows_platform {
namespace {

// Kept apart from IDCANCEL (2), which the dialog reports for Escape and the close button.
constexpr int kConfirmButton = 1001;
constexpr int kDeclineButton = 1002;

PCWSTR icon_of(DialogKind kind) {
    switch (kind) {
    case DialogKind::Warning: return TD_WARNING_ICON;
    case DialogKind::Error: return TD_ERROR_ICON;
    case DialogKind::Info: break;
    }
    return TD_INFORMATION_ICON;
}

} // namespace

bool TaskDialogs::confirm(const ConfirmDialog& dialog) {
    auto title = to_wide(dialog.title);
    auto message = to_wide(dialog.message);
    auto confirm_label = to_wide(dialog.confirm_label);
    auto decline_label = to_wide(dialog.decline_label);
    // A box that cannot be shown is a "no".
    if (!title || !message || !confirm_label || !decline_label) return false;

    const TASKDIALOG_BUTTON buttons[] = {
        {kConfirmButton, confirm_label->c_str()},
        {kDeclineButton, decline_label->c_str()},
    };
    // Zeroed first, so the fields not set below stay at their defaults.
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = nullptr;
    // Escape and the close button answer like the decline button would.
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION;
    config.pszWindowTitle = title->c_str();
    config.pszMainIcon = icon_of(dialog.kind);
    config.pszContent = message->c_str();
    config.pButtons = buttons;
    config.cButtons = 2;
    // Enter therefore confirms unless the user moves the focus.
    config.nDefaultButton = kConfirmButton;

    int chosen = 0;
    const HRESULT result = TaskDialogIndirect(&config, &chosen, nullptr, nullptr);
    return SUCCEEDED(result) && chosen == kConfirmButton;
}

} // namespace velmora::windows_platform
