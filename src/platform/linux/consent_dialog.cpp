/*
 * Builds the prompt and presents it without running a nested main loop, so the call returns before
 * the user can answer.
 */
#include "platform/linux/consent_dialog.hpp"

#include "browsing/browsing_texts.hpp"

namespace velmora::linux_platform {

GtkWidget* show_consent_dialog(GtkWidget* over, const std::string& question) {
    // A widget outside any window yields its topmost ancestor here, not null, so GTK_IS_WINDOW
    // decides below whether there is a parent.
    GtkWidget* top = over ? gtk_widget_get_toplevel(over) : nullptr;
    // The "%s" keeps a percent sign in the question from being read as a printf conversion.
    GtkWidget* dialog = gtk_message_dialog_new(
        GTK_IS_WINDOW(top) ? GTK_WINDOW(top) : nullptr,
        static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
        GTK_BUTTONS_NONE, "%s", question.c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                             std::string(browsing::kPromptNote).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), question.c_str());
    // The underscore makes the first letter the mnemonic: "Deny" becomes "_Deny", reached with
    // Alt+D.
    gtk_dialog_add_button(GTK_DIALOG(dialog), ("_" + std::string(browsing::kDenyLabel)).c_str(), GTK_RESPONSE_REJECT);
    gtk_dialog_add_button(GTK_DIALOG(dialog), ("_" + std::string(browsing::kAllowLabel)).c_str(),
                          GTK_RESPONSE_ACCEPT);
    // Finds its button among those already added, so it must follow them.
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_REJECT);
    gtk_window_present(GTK_WINDOW(dialog));
    return dialog;
}

} // namespace velmora::linux_platform
