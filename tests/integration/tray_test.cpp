// The Linux tray on a real (private) session bus: as a StatusNotifierItem
// seen by a stand-in of the desktop's tray, and as an XEmbed status icon
// where no StatusNotifierWatcher is on the bus.
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include "platform/linux/gobject_ptr.hpp"
#include "platform/linux/tray.hpp"
#include "platform/linux/tray_xembed.hpp"
#include "shell/shell_texts.hpp"
#include "support/child_process.hpp"
#include "support/tray_host.hpp"

namespace velmora::linux_platform {
namespace {

using namespace std::chrono_literals;
using testing_support::pump_until;
using testing_support::RegisteredTrayItem;
using testing_support::TrayHost;
using testing_support::TrayMenuNode;

constexpr const char* kAppId = "com.corvantis.velmora";

// One colour all over, with partial alpha so that a swapped channel shows.
constexpr guint8 kRed = 0x10, kGreen = 0x20, kBlue = 0x30, kAlpha = 0xC0;

std::vector<std::uint8_t> solid_png(int size) {
    GObjectPtr<GdkPixbuf> image(gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size));
    gdk_pixbuf_fill(image.get(), (guint32{kRed} << 24) | (guint32{kGreen} << 16) | (guint32{kBlue} << 8) | kAlpha);
    gchar* buffer = nullptr;
    gsize length = 0;
    EXPECT_TRUE(gdk_pixbuf_save_to_buffer(image.get(), &buffer, &length, "png", nullptr, nullptr));
    std::vector<std::uint8_t> png(buffer, buffer + length);
    g_free(buffer);
    return png;
}

std::string shared_bus_unique_name() {
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    return bus ? g_dbus_connection_get_unique_name(bus.get()) : "";
}

// Synchronous questions to the bus daemon itself are safe: it is another
// process and answers without any help of this one.
GVariantPtr ask_bus(const char* method, GVariant* params, const char* reply_type) {
    GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
    return GVariantPtr(g_dbus_connection_call_sync(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                   "org.freedesktop.DBus", method, params,
                                                   G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                   nullptr));
}

std::string owner_of(const std::string& name) {
    auto reply = ask_bus("GetNameOwner", g_variant_new("(s)", name.c_str()), "(s)");
    if (!reply) return "";
    const gchar* owner = nullptr;
    g_variant_get(reply.get(), "(&s)", &owner);
    return owner;
}

std::vector<std::string> bus_names_starting_with(const std::string& prefix) {
    std::vector<std::string> out;
    auto reply = ask_bus("ListNames", nullptr, "(as)");
    if (!reply) return out;
    GVariantIter* iter = nullptr;
    const gchar* name = nullptr;
    g_variant_get(reply.get(), "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &name))
        if (std::string_view(name).starts_with(prefix)) out.emplace_back(name);
    g_variant_iter_free(iter);
    return out;
}

std::string item_name_prefix() { return "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-"; }

// What the shell's handlers heard, and what the mark said while they ran.
struct Heard {
    TrayIcon* tray = nullptr;
    std::vector<std::string> menu;
    std::vector<std::optional<bool>> mark_during_handler;
    std::vector<TrayClick> clicks;
};

TrayIconSpec shell_tray(Heard& heard, bool autostart_checked, std::vector<std::uint8_t> png) {
    TrayIconSpec spec;
    spec.id = std::string(shell::kTrayIconId);
    spec.tooltip = "Velmora";
    spec.icon_png = std::move(png);
    spec.menu = {
        {TrayMenuItem::Kind::Plain, "open", std::string(shell::kMenuOpenText), true, false},
        {TrayMenuItem::Kind::Check, "autostart", std::string(shell::kMenuAutostartTextLinux), true, autostart_checked},
        {TrayMenuItem::Kind::Separator, "", "", true, false},
        {TrayMenuItem::Kind::Plain, "quit", std::string(shell::kMenuQuitText), true, false},
    };
    spec.on_menu = [&heard](const std::string& id) {
        heard.menu.push_back(id);
        auto mark = heard.tray ? heard.tray->is_checked("autostart") : Result<bool>(fail("no tray"));
        heard.mark_during_handler.push_back(mark ? std::optional<bool>(*mark) : std::nullopt);
    };
    spec.on_click = [&heard](const TrayClick& click) { heard.clicks.push_back(click); };
    return spec;
}

bool same_click(const TrayClick& a, const TrayClick& b) {
    return a.event == b.event && a.button == b.button && a.state == b.state;
}

// ---------------------------------------------------------------------------
// StatusNotifierItem, with the stand-in tray on the bus.

class SniTrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Held for the whole test, as the shell's other parts hold it: were
        // the tray the last user, closing the connection would hide whether
        // the tray gives its bus name back itself.
        shared_bus_.reset(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
        ASSERT_TRUE(shared_bus_);
        auto started = TrayHost::start();
        ASSERT_TRUE(started) << started.error().message;
        host_ = std::move(*started);
    }

    // Creates the shell's tray and waits until the stand-in tray knows it.
    void create(bool autostart_checked = false, std::vector<std::uint8_t> png = solid_png(64)) {
        auto factory = make_linux_tray_factory(kAppId);
        auto tray = factory->create(shell_tray(heard_, autostart_checked, std::move(png)));
        ASSERT_TRUE(tray) << tray.error().message;
        tray_ = std::move(*tray);
        heard_.tray = tray_.get();
        auto item = host_->wait_for_item();
        ASSERT_TRUE(item) << "the icon never registered with the watcher";
        item_ = *item;
    }

    TrayMenuNode layout() {
        auto root = host_->menu_layout(item_);
        EXPECT_TRUE(root) << root.error().message;
        return root ? *root : TrayMenuNode{};
    }

    std::int32_t mark_in_layout() {
        for (const auto& node : layout().children)
            if (node.toggle_type == "checkmark") return node.toggle_state;
        return -1;
    }

    GObjectPtr<GDBusConnection> shared_bus_;
    Heard heard_;
    std::unique_ptr<TrayHost> host_;  // outlives the tray: declared first
    std::unique_ptr<TrayIcon> tray_;
    RegisteredTrayItem item_;
};

TEST_F(SniTrayTest, RegistersByBusNameAndShowsTitleTooltipAndIcon) {
    ASSERT_NO_FATAL_FAILURE(create());

    // The watcher is told a bare bus name, owned by the connection that
    // registered it; with an object path appended GNOME never shows the icon.
    EXPECT_TRUE(item_.service.starts_with(item_name_prefix())) << item_.service;
    EXPECT_EQ(item_.service.find('/'), std::string::npos) << item_.service;
    EXPECT_EQ(item_.sender, shared_bus_unique_name());
    EXPECT_EQ(owner_of(item_.service), item_.sender);

    auto props = host_->properties(item_);
    ASSERT_TRUE(props) << props.error().message;
    EXPECT_EQ(props->category, "ApplicationStatus");
    EXPECT_EQ(props->id, kAppId);
    EXPECT_EQ(props->title, "Velmora");
    EXPECT_EQ(props->status, "Active");
    EXPECT_EQ(props->tooltip_title, "Velmora");
    EXPECT_EQ(props->tooltip_description, "");
    EXPECT_FALSE(props->item_is_menu);
    EXPECT_EQ(props->menu_path, "/MenuBar");

    // Every tray size up to the image's own, each a full ARGB32 image in
    // network byte order.
    std::vector<int> sizes;
    for (const auto& pixmap : props->icon_pixmaps) {
        sizes.push_back(pixmap.width);
        EXPECT_EQ(pixmap.width, pixmap.height);
        ASSERT_EQ(pixmap.argb.size(), static_cast<std::size_t>(pixmap.width * pixmap.height * 4));
        for (std::size_t i = 0; i < pixmap.argb.size(); i += 4) {
            ASSERT_NEAR(pixmap.argb[i + 0], kAlpha, 1) << "size " << pixmap.width << " byte " << i;
            ASSERT_NEAR(pixmap.argb[i + 1], kRed, 1) << "size " << pixmap.width << " byte " << i;
            ASSERT_NEAR(pixmap.argb[i + 2], kGreen, 1) << "size " << pixmap.width << " byte " << i;
            ASSERT_NEAR(pixmap.argb[i + 3], kBlue, 1) << "size " << pixmap.width << " byte " << i;
        }
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 22, 24, 32, 48, 64}));
    EXPECT_EQ(props->tooltip_pixmaps.size(), props->icon_pixmaps.size());
}

TEST_F(SniTrayTest, IconImageIsOptionalButMustBeReadable) {
    ASSERT_NO_FATAL_FAILURE(create(false, {}));
    auto props = host_->properties(item_);
    ASSERT_TRUE(props) << props.error().message;
    EXPECT_TRUE(props->icon_pixmaps.empty());
    EXPECT_EQ(props->title, "Velmora");

    Heard other;
    auto broken = make_linux_tray_factory(kAppId)->create(shell_tray(other, false, {0x89, 'P', 'N', 'G', 1, 2, 3}));
    ASSERT_FALSE(broken);
    EXPECT_NE(broken.error().message.find("icon"), std::string::npos) << broken.error().message;
}

class SniTrayMenuTest : public SniTrayTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SniTrayMenuTest, LayoutIsTheShellMenuInOrderWithTheInitialMark) {
    const bool checked = GetParam();
    ASSERT_NO_FATAL_FAILURE(create(checked));
    TrayMenuNode root = layout();
    EXPECT_EQ(root.id, 0);
    ASSERT_EQ(root.children.size(), 4u);

    struct Expected {
        std::string type, label, toggle_type;
        std::int32_t toggle_state;
    };
    const std::vector<Expected> expected{
        {"standard", std::string(shell::kMenuOpenText), "", -1},
        {"standard", std::string(shell::kMenuAutostartTextLinux), "checkmark", checked ? 1 : 0},
        {"separator", "", "", -1},
        {"standard", std::string(shell::kMenuQuitText), "", -1},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const auto& node = root.children[i];
        SCOPED_TRACE("menu position " + std::to_string(i + 1));
        EXPECT_EQ(node.type, expected[i].type);
        EXPECT_EQ(node.label, expected[i].label);
        EXPECT_EQ(node.toggle_type, expected[i].toggle_type);
        EXPECT_EQ(node.toggle_state, expected[i].toggle_state);
        EXPECT_TRUE(node.enabled);
        EXPECT_TRUE(node.visible);
        EXPECT_TRUE(node.children.empty());
    }
    EXPECT_EQ(tray_->is_checked("autostart").value_or(!checked), checked);
}

INSTANTIATE_TEST_SUITE_P(InitialMark, SniTrayMenuTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) { return param.param ? "Checked" : "Unchecked"; });

TEST_F(SniTrayTest, ActivationsAreReportedAsButtonReleases) {
    ASSERT_NO_FATAL_FAILURE(create());
    auto left = host_->activate(item_, 100, 5);
    ASSERT_TRUE(left) << left.error().message;
    auto middle = host_->secondary_activate(item_, 100, 5);
    ASSERT_TRUE(middle) << middle.error().message;
    // Both answers came back after the handlers ran: they share this thread.
    ASSERT_EQ(heard_.clicks.size(), 2u);
    EXPECT_TRUE(same_click(heard_.clicks[0], {TrayMouseEvent::Click, TrayMouseButton::Left, TrayButtonState::Up}));
    EXPECT_TRUE(same_click(heard_.clicks[1], {TrayMouseEvent::Click, TrayMouseButton::Middle, TrayButtonState::Up}));
    EXPECT_TRUE(heard_.menu.empty());
}

TEST_F(SniTrayTest, CheckItemTogglesBeforeTheHandlerRunsAndTheHostIsTold) {
    ASSERT_NO_FATAL_FAILURE(create(false));
    const std::string label(shell::kMenuAutostartTextLinux);

    const auto before = host_->menu_update_signals();
    auto clicked = host_->click_menu_item(item_, label);
    ASSERT_TRUE(clicked) << clicked.error().message;
    ASSERT_EQ(heard_.menu, std::vector<std::string>{"autostart"});
    EXPECT_EQ(heard_.mark_during_handler.back(), std::optional<bool>(true));
    EXPECT_EQ(mark_in_layout(), 1);
    EXPECT_TRUE(pump_until([&] { return host_->menu_update_signals() > before; }, 10s))
        << "no LayoutUpdated or ItemsPropertiesUpdated after the mark changed";

    clicked = host_->click_menu_item(item_, label);
    ASSERT_TRUE(clicked) << clicked.error().message;
    EXPECT_EQ(heard_.mark_during_handler.back(), std::optional<bool>(false));
    EXPECT_EQ(mark_in_layout(), 0);

    // The shell setting the mark back (a failed autostart change) shows in
    // the menu and is not a click.
    ASSERT_TRUE(tray_->set_checked("autostart", true));
    EXPECT_EQ(mark_in_layout(), 1);
    EXPECT_EQ(heard_.menu.size(), 2u);

    EXPECT_FALSE(tray_->is_checked("open"));
    EXPECT_FALSE(tray_->set_checked("nothing", true));
}

TEST_F(SniTrayTest, PlainItemsReachTheHandlerByTheirIds) {
    ASSERT_NO_FATAL_FAILURE(create(true));
    for (auto [label, id] : {std::pair{shell::kMenuOpenText, "open"}, std::pair{shell::kMenuQuitText, "quit"}}) {
        auto clicked = host_->click_menu_item(item_, label);
        ASSERT_TRUE(clicked) << clicked.error().message;
        ASSERT_FALSE(heard_.menu.empty());
        EXPECT_EQ(heard_.menu.back(), id);
    }
    EXPECT_EQ(heard_.menu.size(), 2u);
    // Plain items leave the check mark alone.
    EXPECT_EQ(mark_in_layout(), 1);
}

TEST_F(SniTrayTest, RegistersAgainWithAWatcherThatComesBack) {
    ASSERT_NO_FATAL_FAILURE(create());
    const std::string service = item_.service;

    host_.reset();  // the desktop's tray restarts
    auto restarted = TrayHost::start();
    ASSERT_TRUE(restarted) << restarted.error().message;
    host_ = std::move(*restarted);
    auto again = host_->wait_for_item();
    ASSERT_TRUE(again) << "the icon did not register with the new watcher";
    EXPECT_EQ(again->service, service);
}

TEST_F(SniTrayTest, LeavesTheTrayWhenDestroyed) {
    ASSERT_NO_FATAL_FAILURE(create());
    tray_.reset();
    heard_.tray = nullptr;
    EXPECT_TRUE(host_->wait_until_no_items()) << "the icon's bus name stayed on the bus";
    EXPECT_TRUE(bus_names_starting_with(item_name_prefix()).empty());
}

// ---------------------------------------------------------------------------
// XEmbed fallback: no watcher on the bus. Under Xvfb there is no tray manager
// either; the status icon is created all the same and waits for one.

class XembedTrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no X display";
        // A stand-in tray of an earlier test may still be leaving the bus.
        ASSERT_TRUE(pump_until([] { return owner_of("org.kde.StatusNotifierWatcher").empty(); }, 10s));
    }

    static gboolean send_button(GtkStatusIcon* icon, GdkEventType type, guint button) {
        GdkEvent* event = gdk_event_new(type);
        event->button.window = GDK_WINDOW(g_object_ref(gdk_get_default_root_window()));
        event->button.button = button;
        event->button.time = GDK_CURRENT_TIME;
        GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
        gdk_event_set_device(event, gdk_seat_get_pointer(seat));
        const char* signal = type == GDK_BUTTON_RELEASE ? "button-release-event" : "button-press-event";
        gboolean handled = FALSE;
        g_signal_emit_by_name(icon, signal, event, &handled);
        gdk_event_free(event);
        return handled;
    }

    Heard heard_;
};

TEST_F(XembedTrayTest, WithoutAWatcherTheIconIsAStatusIconWithTheSameMenu) {
    auto tray = make_linux_tray_factory(kAppId)->create(shell_tray(heard_, false, solid_png(64)));
    ASSERT_TRUE(tray) << tray.error().message;
    heard_.tray = tray->get();
    auto* xembed = dynamic_cast<XembedTray*>(tray->get());
    ASSERT_NE(xembed, nullptr) << "expected the XEmbed fallback";
    EXPECT_TRUE(bus_names_starting_with(item_name_prefix()).empty());

    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GCharPtr<gchar> tooltip(gtk_status_icon_get_tooltip_text(xembed->status_icon()));
    EXPECT_STREQ(tooltip.get(), "Velmora");
    G_GNUC_END_IGNORE_DEPRECATIONS

    GList* children = gtk_container_get_children(GTK_CONTAINER(xembed->menu()));
    std::vector<GtkWidget*> items;
    for (GList* l = children; l; l = l->next) items.push_back(GTK_WIDGET(l->data));
    g_list_free(children);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[0])), shell::kMenuOpenText.data());
    ASSERT_TRUE(GTK_IS_CHECK_MENU_ITEM(items[1]));
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[1])), shell::kMenuAutostartTextLinux.data());
    EXPECT_FALSE(gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(items[1])));
    EXPECT_TRUE(GTK_IS_SEPARATOR_MENU_ITEM(items[2]));
    EXPECT_STREQ(gtk_menu_item_get_label(GTK_MENU_ITEM(items[3])), shell::kMenuQuitText.data());
    for (GtkWidget* item : items) EXPECT_FALSE(gtk_menu_item_get_use_underline(GTK_MENU_ITEM(item)));

    // Choosing the check item: the mark first, then the handler.
    gtk_menu_item_activate(GTK_MENU_ITEM(items[1]));
    ASSERT_EQ(heard_.menu, std::vector<std::string>{"autostart"});
    EXPECT_EQ(heard_.mark_during_handler.back(), std::optional<bool>(true));
    // The shell setting the mark is not a click.
    ASSERT_TRUE(xembed->set_checked("autostart", false));
    EXPECT_EQ(xembed->is_checked("autostart").value_or(true), false);
    EXPECT_EQ(heard_.menu.size(), 1u);
    gtk_menu_item_activate(GTK_MENU_ITEM(items[3]));
    EXPECT_EQ(heard_.menu.back(), "quit");
}

TEST_F(XembedTrayTest, MouseButtonsMapToTrayClicksAndTheRightOneOpensTheMenu) {
    auto tray = make_linux_tray_factory(kAppId)->create(shell_tray(heard_, false, {}));
    ASSERT_TRUE(tray) << tray.error().message;
    auto* xembed = dynamic_cast<XembedTray*>(tray->get());
    ASSERT_NE(xembed, nullptr);
    GtkStatusIcon* icon = xembed->status_icon();

    struct Case {
        GdkEventType type;
        guint button;
        TrayClick expected;
    };
    const std::vector<Case> cases{
        {GDK_BUTTON_PRESS, 1, {TrayMouseEvent::Click, TrayMouseButton::Left, TrayButtonState::Down}},
        {GDK_BUTTON_RELEASE, 1, {TrayMouseEvent::Click, TrayMouseButton::Left, TrayButtonState::Up}},
        {GDK_2BUTTON_PRESS, 1, {TrayMouseEvent::DoubleClick, TrayMouseButton::Left, TrayButtonState::Down}},
        {GDK_BUTTON_RELEASE, 2, {TrayMouseEvent::Click, TrayMouseButton::Middle, TrayButtonState::Up}},
    };
    for (const auto& c : cases) {
        send_button(icon, c.type, c.button);
        ASSERT_FALSE(heard_.clicks.empty());
        EXPECT_TRUE(same_click(heard_.clicks.back(), c.expected))
            << "event " << c.type << " button " << c.button;
    }
    EXPECT_EQ(heard_.clicks.size(), cases.size());
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(xembed->menu()))) << "only the right button opens the menu";

    EXPECT_TRUE(send_button(icon, GDK_BUTTON_RELEASE, 3));
    EXPECT_TRUE(same_click(heard_.clicks.back(), {TrayMouseEvent::Click, TrayMouseButton::Right, TrayButtonState::Up}));
    EXPECT_TRUE(pump_until([&] { return gtk_widget_get_visible(GTK_WIDGET(xembed->menu())) != FALSE; }, 10s))
        << "the right button's release did not open the menu";
    gtk_menu_popdown(xembed->menu());
}

} // namespace
} // namespace velmora::linux_platform
