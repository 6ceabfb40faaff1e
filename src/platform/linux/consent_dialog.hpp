// The shell's prompt for what a page asks of the user (the camera and
// microphone, a page's further downloads): a modal question over the
// page's window, with the note that the answer holds for the site until the
// shell ends, and the buttons Deny and Allow. Main thread.
#pragma once

#include <string>

#include <gtk/gtk.h>

namespace velmora::linux_platform {

// Made and shown over `over`'s window (none when it has none), `question`
// its text and its title; gone with that window. Deny is the default, so
// that Return alone allows nothing. Its "response" is GTK_RESPONSE_ACCEPT
// for Allow, GTK_RESPONSE_REJECT for Deny, anything else for a prompt closed
// unanswered; the caller connects "response" and "destroy" before it
// returns to the main loop, and destroys the dialog once answered.
GtkWidget* show_consent_dialog(GtkWidget* over, const std::string& question);

} // namespace velmora::linux_platform
