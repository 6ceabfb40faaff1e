/*
 * Answers the window, tray, autostart and event-loop calls from memory, without a desktop. Window
 * calls are logged and then applied to flags, the host and the tray factory keep a pointer to what
 * they made so a test can inspect it, and the event loop runs queued tasks on the caller's thread.
 * An injected failure returns before the flag it guards changes.
 */
#include "platform/fakes/fake_shell_ports.hpp"

namespace velmora::fakes {

Status FakeWindow::show() {
    // Logged ahead of the failure check, so a refused call still appears in the sequence while
    // visible keeps its value.
    calls.push_back("show");
    if (fail_show) return fail("show failed");
    visible = true;
    return {};
}

Status FakeWindow::hide() {
    calls.push_back("hide");
    visible = false;
    focused = false;
    return {};
}

Status FakeWindow::unminimize() {
    calls.push_back("unminimize");
    if (fail_unminimize) return fail("unminimize failed");
    minimized = false;
    return {};
}

Status FakeWindow::focus() {
    calls.push_back("focus");
    focused = true;
    return {};
}

Result<Window*> FakeWebViewHost::create_window(const WindowDefinition& def) {
    if (fail_create) return fail("the window could not be created");
    if (windows_.count(def.label)) return fail("duplicate window " + def.label);
    auto w = std::make_unique<FakeWindow>(def);
    // The map takes ownership next; the bare pointer stays valid as long as the host, since no
    // method here removes a window.
    Window* raw = w.get();
    windows_.emplace(def.label, std::move(w));
    return raw;
}

Window* FakeWebViewHost::find_window(const std::string& label) { return window(label); }

FakeWindow* FakeWebViewHost::window(const std::string& label) {
    auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second.get();
}

Result<bool> FakeTrayIcon::is_checked(const std::string& item_id) const {
    if (fail_read_check) return fail("cannot read the check mark");
    for (const auto& item : spec.menu)
        if (item.id == item_id) return item.checked;
    return fail("no menu item " + item_id);
}

Status FakeTrayIcon::set_checked(const std::string& item_id, bool checked) {
    for (auto& item : spec.menu)
        if (item.id == item_id) {
            item.checked = checked;
            return {};
        }
    return fail("no menu item " + item_id);
}

void FakeTrayIcon::choose(const std::string& item_id) {
    for (auto& item : spec.menu)
        if (item.id == item_id && item.kind == TrayMenuItem::Kind::Check) item.checked = !item.checked;
    // The handler already reads the new mark through is_checked(). An id that matches no item
    // flips nothing but is still passed on.
    if (spec.on_menu) spec.on_menu(item_id);
}

Result<std::unique_ptr<TrayIcon>> FakeTrayFactory::create(TrayIconSpec spec) {
    if (fail_create) return fail("the tray icon could not be created");
    auto icon = std::make_unique<FakeTrayIcon>(std::move(spec));
    // Not owning: usable only while the caller keeps the returned icon alive.
    last = icon.get();
    return std::unique_ptr<TrayIcon>(std::move(icon));
}

Result<bool> FakeAutostart::is_enabled() {
    if (fail_read) return fail(*fail_read);
    return enabled;
}

Status FakeAutostart::enable() {
    if (fail_change) return fail(*fail_change);
    enabled = true;
    return {};
}

Status FakeAutostart::disable() {
    if (fail_change) return fail(*fail_change);
    enabled = false;
    return {};
}

bool FakeEventLoop::post(std::function<void()> task) {
    pending.push_back(std::move(task));
    return true;
}

int FakeEventLoop::run() {
    while (!pending.empty() && !exit_requested) {
        // Taken out of the queue before it runs, because the task may post() and so reallocate the
        // vector. If the first of two tasks requests exit 3, run() returns 3 and the second stays
        // pending.
        auto task = std::move(pending.front());
        pending.erase(pending.begin());
        task();
    }
    return exit_requested.value_or(0);
}

bool FakeEventLoop::request_exit(int code) {
    if (refuse_exit) return false;
    exit_requested = code;
    return true;
}

} // namespace velmora::fakes
