#include "platform/linux/dialogs.hpp"

#include <future>

#include <gtk/gtk.h>

namespace velmora::linux_platform {
namespace {

enum Response { kConfirm = 1, kDecline = 2 };

GtkMessageType message_type(DialogKind kind) {
    switch (kind) {
    case DialogKind::Warning: return GTK_MESSAGE_WARNING;
    case DialogKind::Error: return GTK_MESSAGE_ERROR;
    case DialogKind::Info: break;
    }
    return GTK_MESSAGE_INFO;
}

// The box of `d`, not yet shown.
GtkWidget* make_box(const ConfirmDialog& d, GtkDialogFlags flags) {
    GtkWidget* dialog =
        gtk_message_dialog_new(nullptr, flags, message_type(d.kind), GTK_BUTTONS_NONE, "%s", d.message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), d.title.c_str());
    gtk_dialog_add_button(GTK_DIALOG(dialog), d.confirm_label.c_str(), kConfirm);
    gtk_dialog_add_button(GTK_DIALOG(dialog), d.decline_label.c_str(), kDecline);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), kConfirm);
    // No owner: with the main window hidden in the tray the box must still
    // come up, in the taskbar and above other windows.
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    return dialog;
}

// Main thread. Runs the dialog's own loop until it is answered or closed.
bool show(const ConfirmDialog& d) {
    GtkWidget* dialog = make_box(d, GTK_DIALOG_MODAL);
    const int response = gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return response == kConfirm;
}

// A box on screen with no loop of its own: its response, whatever it is
// (a button, Escape, the close button), is its one answer.
class GtkQuestion final : public OpenQuestion {
public:
    GtkQuestion(GtkWidget* box, AnswerHandler answered) : box_(box), answered_(std::move(answered)) {
        g_signal_connect(box_, "response", G_CALLBACK(&GtkQuestion::on_response), this);
        gtk_window_present(GTK_WINDOW(box_));
    }
    ~GtkQuestion() override { close(); }

private:
    void close() {
        if (!box_) return;
        g_signal_handlers_disconnect_by_data(box_, this);
        gtk_widget_destroy(box_);
        box_ = nullptr;
    }

    static void on_response(GtkDialog*, gint response, gpointer data) {
        auto* self = static_cast<GtkQuestion*>(data);
        // The handler may destroy this question: take it out first, and
        // touch nothing of the object after the call.
        AnswerHandler answered = std::move(self->answered_);
        self->close();
        if (answered) answered(response == kConfirm);
    }

    GtkWidget* box_;
    AnswerHandler answered_;
};

} // namespace

std::unique_ptr<OpenQuestion> GtkDialogs::ask(const ConfirmDialog& dialog, AnswerHandler answered) {
    return std::make_unique<GtkQuestion>(make_box(dialog, GtkDialogFlags(0)), std::move(answered));
}

bool GtkDialogs::confirm(const ConfirmDialog& dialog) {
    auto answer = std::make_shared<std::promise<bool>>();
    auto future = answer->get_future();
    if (!loop_.post([answer, dialog] { answer->set_value(show(dialog)); })) return false;
    // A loop that ends without running the task drops the promise: no answer
    // is "no".
    try {
        return future.get();
    } catch (const std::future_error&) {
        return false;
    }
}

} // namespace velmora::linux_platform
