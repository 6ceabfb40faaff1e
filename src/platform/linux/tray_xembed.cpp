#include "platform/linux/tray_xembed.hpp"

#include <optional>
#include <utility>

namespace velmora::linux_platform {
namespace {

std::optional<TrayMouseButton> button_of(guint button) {
    switch (button) {
    case GDK_BUTTON_PRIMARY: return TrayMouseButton::Left;
    case GDK_BUTTON_MIDDLE: return TrayMouseButton::Middle;
    case GDK_BUTTON_SECONDARY: return TrayMouseButton::Right;
    default: return std::nullopt;
    }
}

} // namespace

struct XembedTray::Dispatch {
    static gboolean button_press(GtkStatusIcon*, GdkEventButton* event, gpointer self) noexcept {
        auto& tray = *static_cast<XembedTray*>(self);
        auto button = button_of(event->button);
        if (!button) return FALSE;
        // GDK reports a double click as a second press right after the first.
        if (event->type == GDK_BUTTON_PRESS)
            call_tray_handler(tray.on_click_, TrayClick{TrayMouseEvent::Click, *button, TrayButtonState::Down});
        else if (event->type == GDK_2BUTTON_PRESS)
            call_tray_handler(tray.on_click_,
                                      TrayClick{TrayMouseEvent::DoubleClick, *button, TrayButtonState::Down});
        return FALSE;
    }

    static gboolean button_release(GtkStatusIcon*, GdkEventButton* event, gpointer self) noexcept {
        auto& tray = *static_cast<XembedTray*>(self);
        auto button = button_of(event->button);
        if (!button) return FALSE;
        // The menu opens on the release, as it does in the Windows tray; the
        // click is still reported, and the shell ignores all but the left one.
        if (*button == TrayMouseButton::Right || (*button == TrayMouseButton::Left && tray.menu_on_left_click_))
            gtk_menu_popup_at_pointer(tray.menu(), reinterpret_cast<GdkEvent*>(event));
        call_tray_handler(tray.on_click_, TrayClick{TrayMouseEvent::Click, *button, TrayButtonState::Up});
        return TRUE;
    }

    static void item_activated(GtkMenuItem* widget, gpointer self) noexcept {
        auto& tray = *static_cast<XembedTray*>(self);
        for (auto& entry : tray.entries_) {
            if (entry.widget != GTK_WIDGET(widget)) continue;
            // Connected after GTK's own handler, which has toggled the mark.
            if (entry.item.kind == TrayMenuItem::Kind::Check)
                entry.item.checked = gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget));
            call_tray_handler(tray.on_menu_, entry.item.id);
            return;  // the handler may have destroyed the icon
        }
    }
};

Result<std::unique_ptr<XembedTray>> XembedTray::create(TrayIconSpec spec, const std::string& name, GdkPixbuf* icon) {
    if (!gdk_display_get_default())
        return fail("could not create the tray icon: no StatusNotifierWatcher on the session bus and no display");

    std::unique_ptr<XembedTray> tray(new XembedTray());
    tray->menu_on_left_click_ = spec.menu_on_left_click;
    tray->on_menu_ = std::move(spec.on_menu);
    tray->on_click_ = std::move(spec.on_click);

    // The menu is owned by its own toplevel; the extra reference keeps it
    // alive until the destructor has destroyed it.
    tray->menu_.reset(GTK_WIDGET(g_object_ref_sink(gtk_menu_new())));
    for (auto& item : spec.menu) {
        Entry entry{std::move(item), nullptr, 0};
        // Plain labels, not mnemonic ones: the menu has no accelerators.
        switch (entry.item.kind) {
        case TrayMenuItem::Kind::Separator: entry.widget = gtk_separator_menu_item_new(); break;
        case TrayMenuItem::Kind::Check:
            entry.widget = gtk_check_menu_item_new_with_label(entry.item.text.c_str());
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry.widget), entry.item.checked);
            break;
        case TrayMenuItem::Kind::Plain: entry.widget = gtk_menu_item_new_with_label(entry.item.text.c_str()); break;
        }
        gtk_widget_set_sensitive(entry.widget, entry.item.enabled);
        gtk_widget_show(entry.widget);
        gtk_menu_shell_append(GTK_MENU_SHELL(tray->menu_.get()), entry.widget);
        tray->entries_.push_back(std::move(entry));
    }
    // Connected once the vector no longer moves; the handlers look entries up
    // by widget.
    for (auto& entry : tray->entries_) {
        if (entry.item.kind == TrayMenuItem::Kind::Separator) continue;
        entry.activate_handler =
            g_signal_connect_after(entry.widget, "activate", G_CALLBACK(&Dispatch::item_activated), tray.get());
    }

    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    GtkStatusIcon* status = icon ? gtk_status_icon_new_from_pixbuf(icon) : gtk_status_icon_new();
    tray->icon_.reset(status);
    gtk_status_icon_set_name(status, name.c_str());
    gtk_status_icon_set_title(status, spec.tooltip.c_str());
    gtk_status_icon_set_tooltip_text(status, spec.tooltip.c_str());
    gtk_status_icon_set_visible(status, TRUE);
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_signal_connect(status, "button-press-event", G_CALLBACK(&Dispatch::button_press), tray.get());
    g_signal_connect(status, "button-release-event", G_CALLBACK(&Dispatch::button_release), tray.get());
    return tray;
}

XembedTray::~XembedTray() {
    if (icon_) {
        g_signal_handlers_disconnect_by_data(icon_.get(), this);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gtk_status_icon_set_visible(icon_.get(), FALSE);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
    for (auto& entry : entries_)
        if (entry.activate_handler != 0) g_signal_handler_disconnect(entry.widget, entry.activate_handler);
    if (menu_) gtk_widget_destroy(menu_.get());
}

const XembedTray::Entry* XembedTray::check_entry(const std::string& item_id) const {
    for (const auto& entry : entries_)
        if (entry.item.kind == TrayMenuItem::Kind::Check && entry.item.id == item_id) return &entry;
    return nullptr;
}

Result<bool> XembedTray::is_checked(const std::string& item_id) const {
    const Entry* entry = check_entry(item_id);
    if (!entry) return fail(tray_detail::no_check_item_message(item_id));
    return gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(entry->widget)) != FALSE;
}

Status XembedTray::set_checked(const std::string& item_id, bool checked) {
    auto* entry = const_cast<Entry*>(check_entry(item_id));
    if (!entry) return fail(tray_detail::no_check_item_message(item_id));
    // Setting the mark emits "activate" like a click would; the shell's
    // handler must not hear about marks it set itself.
    g_signal_handler_block(entry->widget, entry->activate_handler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(entry->widget), checked);
    g_signal_handler_unblock(entry->widget, entry->activate_handler);
    entry->item.checked = checked;
    return {};
}

} // namespace velmora::linux_platform
