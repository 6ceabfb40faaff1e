#include "platform/windows/dialogs.hpp"

#include <map>
#include <memory>
#include <string>
#include <utility>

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

// Runs the task dialog of `dialog` to its end on the calling thread: true
// for the confirm button. A box that cannot be shown is a "no".
bool run_box(const ConfirmDialog& dialog, PFTASKDIALOGCALLBACK callback = nullptr, LONG_PTR callback_data = 0) {
    auto title = to_wide(dialog.title);
    auto message = to_wide(dialog.message);
    auto confirm_label = to_wide(dialog.confirm_label);
    auto decline_label = to_wide(dialog.decline_label);
    if (!title || !message || !confirm_label || !decline_label) return false;

    const TASKDIALOG_BUTTON buttons[] = {
        {kConfirmButton, confirm_label->c_str()},
        {kDeclineButton, decline_label->c_str()},
    };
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
    config.nDefaultButton = kConfirmButton;
    config.pfCallback = callback;
    config.lpCallbackData = callback_data;

    int chosen = 0;
    const HRESULT result = TaskDialogIndirect(&config, &chosen, nullptr, nullptr);
    return SUCCEEDED(result) && chosen == kConfirmButton;
}

// What a question of ask() shares with the dialog's run, which outlives
// the question when the question is taken away mid-run.
struct QuestionState {
    ConfirmDialog dialog;
    AnswerHandler answered;
    UINT_PTR timer = 0;     // the start not yet run
    HWND box = nullptr;     // the box while it is on screen
    int clicked = 0;        // the button the user chose (IDCANCEL: Escape, the close button)
    bool withdrawn = false;
};

// The questions whose start is waiting for its timer, by the timer's id: a
// thread timer's procedure gets nothing else to go by. Main thread only.
std::map<UINT_PTR, std::shared_ptr<QuestionState>>& starting() {
    static std::map<UINT_PTR, std::shared_ptr<QuestionState>> questions;
    return questions;
}

HRESULT CALLBACK on_box_event(HWND box, UINT event, WPARAM wparam, LPARAM, LONG_PTR data) {
    auto* state = reinterpret_cast<QuestionState*>(data);
    if (event == TDN_CREATED) {
        state->box = box;
        // Taken away before it could even appear.
        if (state->withdrawn) PostMessageW(box, WM_CLOSE, 0, 0);
    } else if (event == TDN_BUTTON_CLICKED) {
        state->clicked = static_cast<int>(wparam);
    } else if (event == TDN_DESTROYED) {
        state->box = nullptr;
    }
    return S_OK;
}

// The box's modal loop, started from the thread's message loop; whatever
// that loop would have run goes on inside it.
void CALLBACK start_box(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    auto found = starting().find(timer);
    if (found == starting().end()) return;
    std::shared_ptr<QuestionState> state = std::move(found->second);
    starting().erase(found);
    state->timer = 0;
    if (state->withdrawn) return;
    run_box(state->dialog, &on_box_event, reinterpret_cast<LONG_PTR>(state.get()));
    if (state->withdrawn) return;
    // A quit request ends the box's loop too (and is put back for the
    // thread's own): nobody answered, and the shell is ending. The box's
    // result would then name its default button, so only a button the
    // user chose counts.
    MSG quit;
    if (PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE)) return;
    // The handler may destroy the question: nothing of it is used after.
    AnswerHandler answered = std::move(state->answered);
    if (answered) answered(state->clicked == kConfirmButton);
}

class TaskQuestion final : public OpenQuestion {
public:
    explicit TaskQuestion(std::shared_ptr<QuestionState> state) : state_(std::move(state)) {}
    ~TaskQuestion() override {
        state_->withdrawn = true;
        state_->answered = nullptr;
        if (state_->timer != 0) {
            KillTimer(nullptr, state_->timer);
            starting().erase(state_->timer);
        }
        // The box's loop ends as if Escape was pressed; the answer is dropped.
        if (state_->box) PostMessageW(state_->box, WM_CLOSE, 0, 0);
    }

private:
    std::shared_ptr<QuestionState> state_;
};

} // namespace

bool TaskDialogs::confirm(const ConfirmDialog& dialog) { return run_box(dialog); }

std::unique_ptr<OpenQuestion> TaskDialogs::ask(const ConfirmDialog& dialog, AnswerHandler answered) {
    auto state = std::make_shared<QuestionState>();
    state->dialog = dialog;
    state->answered = std::move(answered);
    state->timer = SetTimer(nullptr, 0, 0, &start_box);
    if (state->timer == 0) return nullptr;
    starting().emplace(state->timer, state);
    return std::make_unique<TaskQuestion>(std::move(state));
}

} // namespace velmora::windows_platform
