// In-memory stand-ins of the window, tray, autostart and event-loop ports for
// unit tests of the shell's handlers. They keep the ports' contracts and
// record what was asked of them; failures can be injected.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/autostart.hpp"
#include "platform/event_loop.hpp"
#include "platform/tray.hpp"
#include "platform/web_view_host.hpp"

namespace velmora::fakes {

class FakeWindow final : public Window {
public:
    explicit FakeWindow(WindowDefinition def) : visible(def.visible), def_(std::move(def)) {}
    const std::string& label() const override { return def_.label; }
    Status show() override;
    Status hide() override;
    Status unminimize() override;
    Result<bool> is_minimized() const override { return minimized; }
    Status focus() override;

    const WindowDefinition& definition() const { return def_; }

    bool visible;
    bool minimized = false;
    bool focused = false;
    bool fail_show = false;
    bool fail_unminimize = false;
    // Calls in order: "unminimize", "show", "hide", "focus".
    std::vector<std::string> calls;

private:
    WindowDefinition def_;
};

class FakeWebViewHost final : public WebViewHost {
public:
    Result<Window*> create_window(const WindowDefinition& def) override;
    Window* find_window(const std::string& label) override;
    std::string builtin_origin() const override { return "velmora://app"; }

    FakeWindow* window(const std::string& label);
    bool fail_create = false;

private:
    std::map<std::string, std::unique_ptr<FakeWindow>> windows_;
};

class FakeTrayIcon final : public TrayIcon {
public:
    explicit FakeTrayIcon(TrayIconSpec s) : spec(std::move(s)) {}
    Result<bool> is_checked(const std::string& item_id) const override;
    Status set_checked(const std::string& item_id, bool checked) override;

    // What the desktop does when the user picks a menu item: a check item
    // flips its mark first, then the handler runs.
    void choose(const std::string& item_id);

    TrayIconSpec spec;
    bool fail_read_check = false;
};

class FakeTrayFactory final : public TrayFactory {
public:
    Result<std::unique_ptr<TrayIcon>> create(TrayIconSpec spec) override;
    FakeTrayIcon* last = nullptr;
    bool fail_create = false;
};

class FakeAutostart final : public Autostart {
public:
    Result<bool> is_enabled() override;
    Status enable() override;
    Status disable() override;

    bool enabled = false;
    std::optional<std::string> fail_read;
    std::optional<std::string> fail_change;
};

class FakeEventLoop final : public EventLoop {
public:
    bool post(std::function<void()> task) override;
    int run() override;
    bool request_exit(int code) override;

    std::vector<std::function<void()>> pending;
    std::optional<int> exit_requested;
    bool refuse_exit = false;
};

} // namespace velmora::fakes
