#include "platform/windows/tray.hpp"

#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>
#include <shellapi.h>

#include "core/diagnostics.hpp"
#include "platform/call_tray_handler.hpp"
#include "platform/windows/handles.hpp"
#include "platform/windows/text.hpp"

namespace velmora::windows_platform {
namespace {

// Menu command identifiers are the item's position plus this, so that 0
// (what TrackPopupMenu reports for "nothing chosen") is never an item.
constexpr UINT kFirstCommand = 100;

std::string creation_failure(std::string_view why) {
    return "could not create the tray icon: " + std::string(why);
}

// Decodes the icon's PNG bytes. Icons in PNG form are what icon resources
// hold since Windows Vista, so the system decodes them itself.
Result<UniqueIcon> decode_icon_png(const std::vector<std::uint8_t>& png) {
    if (png.empty()) return UniqueIcon();
    std::vector<BYTE> bytes(png.begin(), png.end());
    const int size = GetSystemMetrics(SM_CXSMICON);
    UniqueIcon icon(CreateIconFromResourceEx(bytes.data(), static_cast<DWORD>(bytes.size()), TRUE, 0x00030000,
                                             size, size, LR_DEFAULTCOLOR));
    if (!icon) return fail(creation_failure("unreadable icon image: " + system_message(GetLastError())));
    return icon;
}

// Menu texts are shown as given: a "&" would otherwise mark the next
// character as an accelerator and vanish.
Result<std::wstring> menu_text(const std::string& text) {
    auto wide = to_wide(text);
    if (!wide) return wide;
    std::wstring escaped;
    for (wchar_t c : *wide) {
        if (c == L'&') escaped += L'&';
        escaped += c;
    }
    return escaped;
}


class TrayIconImpl final : public Win32TrayIcon {
public:
    static Result<std::unique_ptr<TrayIconImpl>> create(TrayIconSpec spec);

    ~TrayIconImpl() override {
        *alive_ = false;
        if (added_) {
            NOTIFYICONDATAW data = base_data();
            Shell_NotifyIconW(NIM_DELETE, &data);
        }
    }

    HWND window() const override { return window_.get(); }

    Result<bool> is_checked(const std::string& item_id) const override {
        auto command = check_command(item_id);
        if (!command) return std::unexpected(command.error());
        const UINT state = GetMenuState(menu_.get(), *command, MF_BYCOMMAND);
        if (state == static_cast<UINT>(-1)) return fail(system_message(GetLastError()));
        return (state & MF_CHECKED) != 0;
    }

    Status set_checked(const std::string& item_id, bool checked) override {
        auto command = check_command(item_id);
        if (!command) return std::unexpected(command.error());
        if (CheckMenuItem(menu_.get(), *command, MF_BYCOMMAND | (checked ? MF_CHECKED : MF_UNCHECKED)) ==
            static_cast<DWORD>(-1))
            return fail(system_message(GetLastError()));
        return {};
    }

private:
    explicit TrayIconImpl(TrayIconSpec spec) : spec_(std::move(spec)) {}

    static LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    LRESULT handle(UINT message, WPARAM wparam, LPARAM lparam);
    void on_icon_message(UINT mouse_message);
    void on_command(UINT command);
    void show_menu();
    bool add_icon();

    NOTIFYICONDATAW base_data() const {
        NOTIFYICONDATAW data{};
        data.cbSize = sizeof data;
        data.hWnd = window_.get();
        data.uID = kTrayIconId;
        return data;
    }

    Result<UINT> check_command(const std::string& item_id) const {
        for (std::size_t i = 0; i < spec_.menu.size(); ++i) {
            const auto& item = spec_.menu[i];
            if (item.kind == TrayMenuItem::Kind::Check && item.id == item_id)
                return kFirstCommand + static_cast<UINT>(i);
        }
        return fail("the tray menu has no check item \"" + item_id + "\"");
    }

    TrayIconSpec spec_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::wstring tooltip_;
    UINT taskbar_created_ = 0;
    // Destroyed in reverse: the icon is removed (destructor body) while the
    // window still exists, then the window, its class, the menu and the image.
    UniqueIcon image_;
    UniqueMenu menu_;
    WindowClass class_;
    UniqueWindow window_;
    bool added_ = false;
};

Result<std::unique_ptr<TrayIconImpl>> TrayIconImpl::create(TrayIconSpec spec) {
    auto image = decode_icon_png(spec.icon_png);
    if (!image) return std::unexpected(image.error());
    auto tooltip = to_wide(spec.tooltip);
    if (!tooltip) return fail(creation_failure("tooltip: " + tooltip.error().message));

    std::unique_ptr<TrayIconImpl> icon(new TrayIconImpl(std::move(spec)));
    icon->image_ = std::move(*image);
    // The tooltip field holds 127 characters and a terminator.
    icon->tooltip_ = tooltip->substr(0, 127);

    icon->menu_.reset(CreatePopupMenu());
    if (!icon->menu_) return fail(creation_failure("menu: " + system_message(GetLastError())));
    for (std::size_t i = 0; i < icon->spec_.menu.size(); ++i) {
        const TrayMenuItem& item = icon->spec_.menu[i];
        BOOL appended;
        if (item.kind == TrayMenuItem::Kind::Separator) {
            appended = AppendMenuW(icon->menu_.get(), MF_SEPARATOR, 0, nullptr);
        } else {
            auto text = menu_text(item.text);
            if (!text) return fail(creation_failure("menu item \"" + item.id + "\": " + text.error().message));
            UINT flags = MF_STRING | (item.enabled ? MF_ENABLED : MF_GRAYED);
            if (item.kind == TrayMenuItem::Kind::Check) flags |= item.checked ? MF_CHECKED : MF_UNCHECKED;
            appended = AppendMenuW(icon->menu_.get(), flags, kFirstCommand + i, text->c_str());
        }
        if (!appended) return fail(creation_failure("menu item: " + system_message(GetLastError())));
    }

    icon->class_ = WindowClass(L"velmora-tray", &TrayIconImpl::window_procedure);
    if (!icon->class_.valid()) return fail(creation_failure(system_message(GetLastError())));
    // A hidden top-level window rather than a message-only one: a popup
    // menu needs an owner that can be brought to the foreground, or it does
    // not close when the user clicks elsewhere.
    icon->window_.reset(CreateWindowExW(0, icon->class_.name(), L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                        this_module(), icon.get()));
    if (!icon->window_) return fail(creation_failure(system_message(GetLastError())));

    // Explorer sends this when the taskbar is (re)created, e.g. after it
    // crashed: every icon must then be added again.
    icon->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
    if (!icon->add_icon()) return fail(creation_failure("the notification area refused the icon"));
    return icon;
}

bool TrayIconImpl::add_icon() {
    NOTIFYICONDATAW data = base_data();
    data.uFlags = NIF_MESSAGE | NIF_TIP | (image_ ? NIF_ICON : 0);
    data.uCallbackMessage = kTrayCallbackMessage;
    data.hIcon = image_.get();
    tooltip_.copy(data.szTip, std::size(data.szTip) - 1);
    added_ = Shell_NotifyIconW(NIM_ADD, &data) != FALSE;
    return added_;
}

LRESULT CALLBACK TrayIconImpl::window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lparam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TrayIconImpl*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Messages sent while the window is still being made or already being
    // destroyed have no icon to act on.
    if (!self || self->window_.get() != window) return DefWindowProcW(window, message, wparam, lparam);
    return self->handle(message, wparam, lparam);
}

LRESULT TrayIconImpl::handle(UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == kTrayCallbackMessage) {
        on_icon_message(LOWORD(lparam));
        return 0;
    }
    if (message == WM_COMMAND && HIWORD(wparam) == 0) {
        on_command(LOWORD(wparam));
        return 0;
    }
    if (taskbar_created_ != 0 && message == taskbar_created_) {
        add_icon();
        return 0;
    }
    return DefWindowProcW(window_.get(), message, wparam, lparam);
}

void TrayIconImpl::on_icon_message(UINT mouse_message) {
    TrayClick click;
    switch (mouse_message) {
    case WM_LBUTTONDOWN: click = {TrayMouseEvent::Click, TrayMouseButton::Left, TrayButtonState::Down}; break;
    case WM_LBUTTONUP: click = {TrayMouseEvent::Click, TrayMouseButton::Left, TrayButtonState::Up}; break;
    case WM_RBUTTONDOWN: click = {TrayMouseEvent::Click, TrayMouseButton::Right, TrayButtonState::Down}; break;
    case WM_RBUTTONUP: click = {TrayMouseEvent::Click, TrayMouseButton::Right, TrayButtonState::Up}; break;
    case WM_MBUTTONDOWN: click = {TrayMouseEvent::Click, TrayMouseButton::Middle, TrayButtonState::Down}; break;
    case WM_MBUTTONUP: click = {TrayMouseEvent::Click, TrayMouseButton::Middle, TrayButtonState::Up}; break;
    // A double click arrives as down, up, double click, up: both releases
    // are clicks of their own as well.
    case WM_LBUTTONDBLCLK: click = {TrayMouseEvent::DoubleClick, TrayMouseButton::Left, TrayButtonState::Down}; break;
    case WM_RBUTTONDBLCLK: click = {TrayMouseEvent::DoubleClick, TrayMouseButton::Right, TrayButtonState::Down}; break;
    case WM_MBUTTONDBLCLK: click = {TrayMouseEvent::DoubleClick, TrayMouseButton::Middle, TrayButtonState::Down}; break;
    // The notification area reports no entering or leaving, only moves.
    case WM_MOUSEMOVE: click = {TrayMouseEvent::Move, TrayMouseButton::Left, TrayButtonState::Up}; break;
    default: return;
    }
    // The handler may destroy this icon (Quit does, later, and nothing
    // forbids doing it at once); then there is no menu left to open.
    const std::shared_ptr<bool> alive = alive_;
    call_tray_handler(spec_.on_click, click);
    if (!*alive) return;

    const bool opens_menu = click.event == TrayMouseEvent::Click && click.state == TrayButtonState::Up &&
                            (click.button == TrayMouseButton::Right ||
                             (click.button == TrayMouseButton::Left && spec_.menu_on_left_click));
    if (opens_menu && !spec_.menu.empty()) show_menu();
}

void TrayIconImpl::show_menu() {
    POINT at{};
    GetCursorPos(&at);
    // Without the foreground, the menu would stay open after a click
    // elsewhere; the WM_NULL afterwards lets a second right click open it
    // again at once.
    SetForegroundWindow(window_.get());
    const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    TrackPopupMenuEx(menu_.get(), align | TPM_BOTTOMALIGN | TPM_RIGHTBUTTON, at.x, at.y, window_.get(), nullptr);
    PostMessageW(window_.get(), WM_NULL, 0, 0);
}

void TrayIconImpl::on_command(UINT command) {
    if (command < kFirstCommand || command - kFirstCommand >= spec_.menu.size()) return;
    const TrayMenuItem& item = spec_.menu[command - kFirstCommand];
    // A greyed item cannot be chosen from the menu; a command posted for it
    // by some other program changes nothing either.
    if (!item.enabled) return;
    if (item.kind == TrayMenuItem::Kind::Check) {
        // The mark already shows the requested state when the handler runs.
        const bool was = (GetMenuState(menu_.get(), command, MF_BYCOMMAND) & MF_CHECKED) != 0;
        CheckMenuItem(menu_.get(), command, MF_BYCOMMAND | (was ? MF_UNCHECKED : MF_CHECKED));
    }
    call_tray_handler(spec_.on_menu, item.id);
}

} // namespace

Result<std::unique_ptr<Win32TrayIcon>> Win32TrayFactory::create_icon(TrayIconSpec spec) {
    auto icon = TrayIconImpl::create(std::move(spec));
    if (!icon) return std::unexpected(icon.error());
    return std::unique_ptr<Win32TrayIcon>(std::move(*icon));
}

Result<std::unique_ptr<TrayIcon>> Win32TrayFactory::create(TrayIconSpec spec) {
    auto icon = create_icon(std::move(spec));
    if (!icon) return std::unexpected(icon.error());
    return std::unique_ptr<TrayIcon>(std::move(*icon));
}

} // namespace velmora::windows_platform
