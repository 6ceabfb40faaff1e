// The GTK message boxes of the main thread's ask(): the box on screen with
// its texts while the main loop runs, its one answer, and a question taken
// away unanswered.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/linux/dialogs.hpp"
#include "platform/linux/event_loop.hpp"
#include "support/child_process.hpp"

namespace velmora::linux_platform {
namespace {

using namespace std::chrono_literals;
using testing_support::pump_until;

// The tests find the buttons by the labels "Reload" and "Wait" and compare the title and text with
// literals, so a change here must be made there too.
const ConfirmDialog kQuestion{"Velmora", "The page is not responding", DialogKind::Warning, "Reload", "Wait"};

// The shown top-level GTK dialogs of this process.
std::vector<GtkWindow*> shown_boxes() {
    // Walks GTK's own list of top-level windows and keeps the visible message dialogs, so a hidden
    // box counts as gone.
    std::vector<GtkWindow*> boxes;
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l; l = l->next)
        if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
            boxes.push_back(GTK_WINDOW(l->data));
    // Frees the list cells only. The windows still belong to GTK, so the returned pointers are
    // good only while their boxes exist.
    g_list_free(all);
    return boxes;
}

// Gives null when no button in the action area carries the label.
GtkButton* button_labelled(GtkWindow* box, const std::string& label) {
    GtkWidget* area = gtk_dialog_get_action_area(GTK_DIALOG(box));
    GList* children = gtk_container_get_children(GTK_CONTAINER(area));
    GtkButton* found = nullptr;
    for (GList* l = children; l; l = l->next)
        if (GTK_IS_BUTTON(l->data) && label == gtk_button_get_label(GTK_BUTTON(l->data))) found = GTK_BUTTON(l->data);
    g_list_free(children);
    return found;
}

std::string primary_text(GtkWindow* box) {
    gchar* text = nullptr;
    // g_object_get hands out a copy of the string, which is freed here once it has been copied
    // into out.
    g_object_get(box, "text", &text, nullptr);
    std::string out = text ? text : "";
    g_free(text);
    return out;
}

class AskTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)); }
    void TearDown() override {
        // A test that stopped at a failed assertion may leave its box up. It is dropped and pumped
        // away here, because the next test waits for exactly one shown box.
        question_.reset();
        pump_until([] { return shown_boxes().empty(); }, 5s);
    }

    // Declared before dialogs_, whose constructor takes it.
    GlibEventLoop loop_;
    GtkDialogs dialogs_{loop_};
    std::unique_ptr<OpenQuestion> question_;
    std::vector<bool> answers_;
};

TEST_F(AskTest, TheBoxStaysWhileTheLoopRunsAndGivesOneAnswer) {
    struct Case {
        const char* what;
        std::function<void(GtkWindow*)> act;
        bool want;
    };
    // Closing the window without pressing a button counts as declining.
    const Case cases[] = {
        {"the confirm button", [](GtkWindow* box) { gtk_button_clicked(button_labelled(box, "Reload")); }, true},
        {"the decline button", [](GtkWindow* box) { gtk_button_clicked(button_labelled(box, "Wait")); }, false},
        {"closed", [](GtkWindow* box) { gtk_window_close(box); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        answers_.clear();
        question_ = dialogs_.ask(kQuestion, [this](bool confirmed) { answers_.push_back(confirmed); });
        ASSERT_NE(question_, nullptr);
        // ask() returned at once: the box is up and the loop goes on.
        bool ran = false;
        // The task runs only if the loop turns while the box is open, so an ask() that blocked
        // until the answer would fail here.
        loop_.post([&] { ran = true; });
        ASSERT_TRUE(pump_until([&] { return ran && shown_boxes().size() == 1; }, 5s));
        GtkWindow* box = shown_boxes().front();
        EXPECT_EQ(gtk_window_get_title(box), std::string("Velmora"));
        EXPECT_EQ(primary_text(box), "The page is not responding");
        EXPECT_EQ(gtk_window_get_transient_for(box), nullptr);
        ASSERT_NE(button_labelled(box, "Reload"), nullptr);
        ASSERT_NE(button_labelled(box, "Wait"), nullptr);
        EXPECT_TRUE(answers_.empty());

        c.act(box);
        pump_until([&] { return shown_boxes().empty(); }, 5s);
        EXPECT_TRUE(shown_boxes().empty());
        // Each call of the callback appends an entry, so a repeated answer would show as a second
        // element.
        EXPECT_EQ(answers_, std::vector<bool>{c.want});
        // Dropping a question that was already answered must not call the callback again.
        question_.reset();
        EXPECT_EQ(answers_.size(), 1u);
    }
}

TEST_F(AskTest, AQuestionTakenAwayIsNeverAnswered) {
    question_ = dialogs_.ask(kQuestion, [this](bool confirmed) { answers_.push_back(confirmed); });
    ASSERT_TRUE(pump_until([] { return shown_boxes().size() == 1; }, 5s));
    question_.reset();
    EXPECT_TRUE(pump_until([] { return shown_boxes().empty(); }, 5s));
    // Checked after the pumping, so an answer sent while the box was closing would be seen too.
    EXPECT_TRUE(answers_.empty());
}

TEST_F(AskTest, TheAnswerMayDestroyItsQuestion) {
    question_ = dialogs_.ask(kQuestion, [this](bool confirmed) {
        // The callback destroys the question it is answering and then still uses its capture, so
        // the callable has to stay alive until it returns.
        question_.reset();
        answers_.push_back(confirmed);
    });
    ASSERT_TRUE(pump_until([] { return shown_boxes().size() == 1; }, 5s));
    gtk_button_clicked(button_labelled(shown_boxes().front(), "Reload"));
    // Nothing is pumped after the click: the answer must arrive within gtk_button_clicked itself,
    // while the box may take until later to go.
    EXPECT_EQ(answers_, std::vector<bool>{true});
    EXPECT_EQ(question_, nullptr);
    EXPECT_TRUE(pump_until([] { return shown_boxes().empty(); }, 5s));
}

} // namespace
} // namespace velmora::linux_platform
