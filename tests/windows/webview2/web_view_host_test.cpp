// The WebView2 host against the test runtime (test_runtime.cpp), which the
// loader finds as it finds an installed runtime: by its folder. Real Win32
// windows, real COM objects, the real built-in content handler.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <vector>

#include <nlohmann/json.hpp>

#include <windows.h>

#include "browsing/permission_policy.hpp"
#include "content/asset_table.hpp"
#include "content/content_handler.hpp"
#include "platform/windows/dialogs.hpp"
#include "platform/windows/random.hpp"
#include "platform/windows/text.hpp"
#include "platform/windows/web_view_host.hpp"
#include "recovery/recovery_texts.hpp"
#include "support.hpp"
#include "test_runtime_control.hpp"

namespace velmora::windows_platform {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using windows_test::TestRuntimeControl;

std::filesystem::path executable_folder() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::filesystem::path(path).parent_path();
}

// The folder the build puts the test runtime in, laid out as an installed
// runtime's folder.
std::filesystem::path test_runtime_folder() { return executable_folder() / L"webview2-test-runtime"; }

TestRuntimeControl& runtime() {
    static TestRuntimeControl* control = [] {
        HMODULE dll = LoadLibraryW(webview2::runtime_dll_in(test_runtime_folder()).c_str());
        auto get = reinterpret_cast<windows_test::TestRuntimeControlFn>(
            reinterpret_cast<void*>(GetProcAddress(dll, "velmora_test_runtime")));
        return get ? get() : nullptr;
    }();
    if (!control) throw std::runtime_error("the test runtime is missing");
    return *control;
}

std::string window_text(HWND hwnd) {
    wchar_t text[256] = {};
    GetWindowTextW(hwnd, text, 256);
    return to_utf8(text);
}

// The host's windows of this thread that exist now.
std::vector<HWND> host_windows() {
    std::vector<HWND> found;
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM data) -> BOOL {
            wchar_t name[64] = {};
            GetClassNameW(window, name, 64);
            if (std::wstring(name) == L"VelmoraWebView2Window")
                reinterpret_cast<std::vector<HWND>*>(data)->push_back(window);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&found));
    return found;
}

constexpr const char* kKey = "k3y-\"quoted\"-</script>";
constexpr const char* kPolicy = "default-src 'self'; img-src 'self' data:";

class WebView2HostTest : public ::testing::Test {
protected:
    void SetUp() override {
        runtime().reset();
        WebViewOptions options;
        options.data_dir = std::filesystem::path(L"C:\\velmora data");
        options.bridge_key = kKey;
        options.document_start_scripts = {"first();", "second();"};
        std::string icon = lookup_asset(builtin_assets(), "/icon.png").value();
        options.default_icon_png.assign(icon.begin(), icon.end());
        options.content_handler = make_content_handler(builtin_assets(), "http://main.localhost", kPolicy, random_);
        options.on_window_event = [this](Window& window, WindowEvent& event) {
            close_requests.push_back(window.label());
            event.prevent_close = true;
        };
        // As the command bridge does: only a call with this launch's key
        // is answered with a result.
        options.on_page_call = [this](const PageCall& call) -> std::optional<PageCallReply> {
            calls.push_back(call);
            if (call.command == "drop") return std::nullopt;
            if (call.command == "throw") throw std::runtime_error("boom");
            // The page goes elsewhere while the command runs.
            if (call.command == "leave") runtime().set_source(0, L"http://main.localhost/other.html");
            if (call.key != kKey) return PageCallReply{false, "refused: é \xff"};
            return PageCallReply{true, "{\"echo\":" + call.payload_text + "}"};
        };
        options.on_new_window = [this](const NewWindowRequest& request) {
            new_window_requests.push_back(request);
            return request.url.find("allowed") != std::string::npos ? NewWindowAnswer::Allow : NewWindowAnswer::Deny;
        };
        // The shell's own permission table, over the real URL parser.
        options.on_permission = browsing::make_permission_handler("https://app.velmora.example");
        auto host =
            WebView2Host::create(std::move(options), webview2::RuntimeLoader(test_runtime_folder()), &dialogs_);
        ASSERT_TRUE(host) << host.error().message;
        host_ = std::move(*host);
    }

    static WindowDefinition main_definition() {
        WindowDefinition def;
        def.label = "main";
        def.url = "index.html";
        def.title = "Velmora Test";
        def.width = 640;
        def.height = 480;
        def.min_width = 400;
        def.min_height = 300;
        def.visible = false;
        return def;
    }

    Window& main_window() {
        auto window = host_->create_window(main_definition());
        if (!window) throw std::runtime_error(window.error().message);
        return **window;
    }

    nlohmann::json call_message(const std::string& key, const std::string& command, int id = 7) {
        return {{"key", key}, {"doc", "d-1"}, {"id", id}, {"command", command}, {"kind", 1},
                {"payload", "[1,\"two\"]"}};
    }

    std::vector<std::wstring> post(int view, const std::string& source, const std::string& message,
                                   bool as_string = true) {
        return runtime().message(view, *to_wide(source), *to_wide(message), as_string);
    }

    SystemRandom random_;
    TaskDialogs dialogs_;
    std::unique_ptr<WebView2Host> host_;
    std::vector<std::string> close_requests;
    std::vector<PageCall> calls;
    std::vector<NewWindowRequest> new_window_requests;
};

TEST(WebView2Loader, WithoutAUsableRuntimeCreateFailsWithAClearText) {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::filesystem::path empty_runtime = std::filesystem::path(temp) / L"velmora-no-webview2-runtime";
    std::filesystem::create_directories(empty_runtime);
    // A DLL in the runtime's place that is not a runtime: the system's own
    // version.dll, which exports no creation function.
    const std::filesystem::path wrong_runtime = std::filesystem::path(temp) / L"velmora-wrong-webview2-runtime";
    const std::filesystem::path wrong_dll = webview2::runtime_dll_in(wrong_runtime);
    std::filesystem::create_directories(wrong_dll.parent_path());
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    ASSERT_TRUE(CopyFileW((std::filesystem::path(system) / L"version.dll").c_str(), wrong_dll.c_str(), FALSE));

    // Wine's prefix has no runtime registered and no WebView2Loader.dll lies
    // beside the test, so the shell's own search finds nothing either.
    struct Case {
        const char* name;
        webview2::RuntimeLoader loader;
        std::string text;
    };
    Case cases[] = {
        {"registry search", webview2::RuntimeLoader(), webview2::kNoRuntimeText},
        {"empty runtime folder", webview2::RuntimeLoader(empty_runtime), webview2::kNoRuntimeText},
        // A system DLL in its place: its version is read before it is loaded.
        {"not a runtime", webview2::RuntimeLoader(wrong_runtime), ", older than 86.0.616.0"},
    };
    for (auto& c : cases) {
        auto host = WebView2Host::create(WebViewOptions{}, c.loader);
        ASSERT_FALSE(host) << c.name;
        EXPECT_THAT(host.error().message, HasSubstr(c.text)) << c.name;
    }
    EXPECT_EQ(WebView2Host::create(WebViewOptions{}, webview2::RuntimeLoader()).error().message,
              webview2::kNoRuntimeText);
    std::filesystem::remove_all(empty_runtime);
    std::filesystem::remove_all(wrong_runtime);
}

TEST_F(WebView2HostTest, MainWindowIsHiddenSizedAndFilledByTheWebView) {
    EXPECT_EQ(runtime().environments(), 1);
    EXPECT_EQ(runtime().user_data_folder(), L"C:\\velmora data\\WebView2");
    Window& window = main_window();
    EXPECT_EQ(window.label(), "main");
    EXPECT_EQ(host_->find_window("main"), &window);
    EXPECT_EQ(host_->find_window("other"), nullptr);
    EXPECT_EQ(host_->builtin_origin(), "http://main.localhost");

    ASSERT_EQ(runtime().views(), 1);
    HWND hwnd = runtime().parent(0);
    ASSERT_TRUE(IsWindow(hwnd));
    EXPECT_FALSE(IsWindowVisible(hwnd));
    EXPECT_EQ(window_text(hwnd), "Velmora Test");
    // The application icon, from its PNG bytes.
    EXPECT_NE(SendMessageW(hwnd, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageW(hwnd, WM_GETICON, ICON_SMALL, 0), 0);
    RECT client{};
    GetClientRect(hwnd, &client);
    UINT dpi = GetDpiForSystem();
    EXPECT_EQ(client.right, MulDiv(640, dpi, 96));
    EXPECT_EQ(client.bottom, MulDiv(480, dpi, 96));
    RECT bounds = runtime().bounds(0);
    EXPECT_TRUE(EqualRect(&bounds, &client));
    EXPECT_TRUE(runtime().visible(0));
    EXPECT_TRUE(runtime().web_messages_enabled(0));
    EXPECT_FALSE(runtime().host_objects_allowed(0));
    EXPECT_FALSE(runtime().dev_tools_enabled(0));
    EXPECT_THAT(runtime().filters(0), ElementsAre(L"http://main.localhost/* 0", L"http://*@main.localhost* 0",
                                                  L"http://main.localhost:* 0"));
    EXPECT_THAT(runtime().navigations(0), ElementsAre(L"http://main.localhost/index.html"));

    // The web view follows the window; the minimum size holds.
    SetWindowPos(hwnd, nullptr, 0, 0, 900, 700, SWP_NOZORDER | SWP_NOACTIVATE);
    GetClientRect(hwnd, &client);
    bounds = runtime().bounds(0);
    EXPECT_TRUE(EqualRect(&bounds, &client));
    SetWindowPos(hwnd, nullptr, 0, 0, 100, 100, SWP_NOZORDER | SWP_NOACTIVATE);
    GetClientRect(hwnd, &client);
    EXPECT_GE(client.right, MulDiv(400, dpi, 96));
    EXPECT_GE(client.bottom, MulDiv(300, dpi, 96));

    WindowDefinition same_label;
    same_label.label = "main";
    auto again = host_->create_window(same_label);
    ASSERT_FALSE(again);
    EXPECT_THAT(again.error().message, HasSubstr("already exists"));
}

TEST_F(WebView2HostTest, WindowOperationsAndTheCloseRequest) {
    Window& window = main_window();
    HWND hwnd = runtime().parent(0);
    ASSERT_TRUE(window.show());
    EXPECT_TRUE(IsWindowVisible(hwnd));
    ShowWindow(hwnd, SW_MINIMIZE);
    EXPECT_EQ(window.is_minimized().value(), true);
    ASSERT_TRUE(window.unminimize());
    EXPECT_EQ(window.is_minimized().value(), false);
    ASSERT_TRUE(window.hide());
    EXPECT_FALSE(IsWindowVisible(hwnd));
    ASSERT_TRUE(window.focus());
    EXPECT_TRUE(IsWindowVisible(hwnd));

    // The close button asks the shell, and the window stays for it to decide.
    SendMessageW(hwnd, WM_CLOSE, 0, 0);
    EXPECT_THAT(close_requests, ElementsAre("main"));
    EXPECT_TRUE(IsWindow(hwnd));
    EXPECT_FALSE(runtime().closed(0));
}

TEST_F(WebView2HostTest, BuiltInContentIsAnsweredByTheContentHandler) {
    main_window();
    auto page = runtime().request(0, L"http://main.localhost/index.html", L"GET");
    ASSERT_TRUE(page.answered);
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.reason, L"OK");
    EXPECT_EQ(page.body, lookup_asset(builtin_assets(), "/index.html").value());
    // One "Name: value" line per header, as the handler gave them.
    ContentResponse expected = make_content_handler(builtin_assets(), "http://main.localhost", kPolicy, random_)(
        ContentRequest{"GET", "http://main.localhost/index.html"});
    std::vector<std::string> lines;
    std::string block = to_utf8(page.headers);
    for (size_t at = 0; at <= block.size();) {
        size_t end = block.find("\r\n", at);
        if (end == std::string::npos) end = block.size();
        lines.push_back(block.substr(at, end - at));
        at = end + 2;
    }
    ASSERT_EQ(lines.size(), expected.headers.size()) << block;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_THAT(lines[i], StartsWith(expected.headers[i].first + ": ")) << block;
        if (expected.headers[i].first == "Content-Security-Policy") {
            EXPECT_THAT(lines[i], HasSubstr("default-src 'self'"));
        }
    }
    EXPECT_THAT(block, HasSubstr("Content-Security-Policy: "));

    auto script = runtime().request(0, L"http://main.localhost/start.js", L"GET");
    ASSERT_TRUE(script.answered);
    EXPECT_EQ(script.body, lookup_asset(builtin_assets(), "/start.js").value());
    EXPECT_THAT(to_utf8(script.headers), HasSubstr("Content-Type: text/javascript"));

    // Outside the origin the host's filter does not reach.
    EXPECT_FALSE(runtime().request(0, L"http://other.localhost/index.html", L"GET").answered);
    EXPECT_FALSE(runtime().request(0, L"https://main.localhost/index.html", L"GET").answered);

    // The built-in host written with user info or a port is not the origin
    // and must not go to the network (loopback port 80 or another): 404.
    // A host that only ends in the built-in one is another site's.
    struct Case {
        const wchar_t* uri;
        bool answered;
    };
    const Case cases[] = {
        {L"http://x@main.localhost/index.html", true},
        {L"http://user:pw@main.localhost/index.html", true},
        {L"http://main.localhost:80/index.html", true},
        {L"http://x@main.localhost:8080/", true},
        {L"http://x@main.localhost.evil.example/index.html", false},
    };
    for (const Case& c : cases) {
        auto res = runtime().request(0, c.uri, L"GET");
        EXPECT_EQ(res.answered, c.answered) << to_utf8(c.uri);
        if (c.answered) {
            EXPECT_EQ(res.status, 404) << to_utf8(c.uri);
            EXPECT_EQ(res.body.find("__VELMORA_SHELL__"), std::string::npos) << to_utf8(c.uri);
        }
    }
}

TEST_F(WebView2HostTest, DocumentStartScriptsBridgeFirstThenTheShellsInTheTopFrame) {
    main_window();
    auto scripts = runtime().scripts(0);
    ASSERT_EQ(scripts.size(), 3u);
    std::string bridge = to_utf8(scripts[0]);
    EXPECT_EQ(bridge, WebView2Host::page_bridge_script(kKey));
    EXPECT_THAT(bridge, HasSubstr("window !== window.top"));
    EXPECT_THAT(bridge, HasSubstr("__VELMORA_SHELL__"));
    // The key as a JSON string: its quotes cannot end the literal.
    EXPECT_THAT(bridge, HasSubstr(R"(const KEY = "k3y-\"quoted\"-</script>";)"));
    EXPECT_THAT(to_utf8(scripts[1]), HasSubstr("first();"));
    EXPECT_THAT(to_utf8(scripts[2]), HasSubstr("second();"));
    EXPECT_THAT(to_utf8(scripts[1]), StartsWith("if (window === window.top)"));
}

TEST_F(WebView2HostTest, BridgeMessagesReachThePageCallHandlerAndRepliesGoBack) {
    main_window();
    const std::string source = "http://main.localhost/index.html";

    auto replies = post(0, source, call_message(kKey, "ping", 7).dump());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].key, kKey);
    EXPECT_EQ(calls[0].page_url, source);
    EXPECT_TRUE(calls[0].is_top_frame);
    EXPECT_EQ(calls[0].window_label, "main");
    EXPECT_EQ(calls[0].command, "ping");
    EXPECT_EQ(calls[0].payload, PageCall::Payload::Json);
    EXPECT_EQ(calls[0].payload_text, "[1,\"two\"]");
    ASSERT_EQ(replies.size(), 1u);
    auto reply = nlohmann::json::parse(to_utf8(replies[0]));
    EXPECT_EQ(reply, (nlohmann::json{{"velmoraReply", true}, {"doc", "d-1"}, {"id", 7}, {"ok", true},
                                     {"text", "{\"echo\":[1,\"two\"]}"}}));

    // The key travels as the page sent it: a wrong one reaches the handler,
    // which refuses it; the URL is the web view's, from another page too.
    replies = post(0, "https://evil.example/", call_message("guess", "ping", 8).dump());
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].key, "guess");
    EXPECT_EQ(calls[1].page_url, "https://evil.example/");
    ASSERT_EQ(replies.size(), 1u);
    reply = nlohmann::json::parse(to_utf8(replies[0]));
    EXPECT_EQ(reply["ok"], false);
    EXPECT_EQ(reply["id"], 8);
    EXPECT_EQ(reply["text"], "refused: é \xef\xbf\xbd");

    // A dropped call gets no reply; a handler that throws, a rejection.
    EXPECT_TRUE(post(0, source, call_message(kKey, "drop").dump()).empty());
    replies = post(0, source, call_message(kKey, "throw").dump());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(to_utf8(replies[0]))["ok"], false);
    calls.clear();

    // What is not a call of the page-side bridge never reaches the handler.
    struct Case {
        const char* what;
        std::string message;
        bool as_string;
    };
    nlohmann::json no_id = call_message(kKey, "ping");
    no_id.erase("id");
    nlohmann::json text_id = call_message(kKey, "ping");
    text_id["id"] = "7";
    const Case ignored[] = {
        {"a JSON object posted as an object", call_message(kKey, "ping").dump(), false},
        {"a string that is not JSON", "{key:", true},
        {"a JSON array", "[1,2]", true},
        {"no id", no_id.dump(), true},
        {"an id that is text", text_id.dump(), true},
    };
    for (const Case& c : ignored) {
        EXPECT_TRUE(post(0, source, c.message, c.as_string).empty()) << c.what;
        EXPECT_TRUE(calls.empty()) << c.what;
    }
}

TEST_F(WebView2HostTest, CallsFromAnAddressWithUserInfoOrTheBuiltInHostOnAPortAreDropped) {
    main_window();
    // The bridge's origin reading drops user info, so these would pass for
    // the built-in or production page they only seem to be.
    for (const char* source : {"http://x@main.localhost/index.html", "http://a:b@main.localhost/",
                               "https://x@app.velmora.example/", "http://main.localhost:8080/index.html"}) {
        EXPECT_TRUE(post(0, source, call_message(kKey, "ping").dump()).empty()) << source;
        EXPECT_TRUE(calls.empty()) << source;
    }
    // '@' past the authority is only part of the path.
    EXPECT_EQ(post(0, "http://main.localhost/a@b.html", call_message(kKey, "ping").dump()).size(), 1u);
    EXPECT_EQ(calls.size(), 1u);
}

TEST_F(WebView2HostTest, AReplyIsDroppedWhenTheCallersDocumentIsNoLongerShown) {
    main_window();
    const std::string source = "http://main.localhost/index.html";
    EXPECT_TRUE(post(0, source, call_message(kKey, "leave").dump()).empty());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].command, "leave");
    // The same document still shown gets its reply.
    EXPECT_EQ(post(0, source, call_message(kKey, "ping").dump()).size(), 1u);
}

TEST_F(WebView2HostTest, NewWindowRequestsGoToTheHandler) {
    main_window();
    auto denied = runtime().new_window(0, L"https://elsewhere.example/");
    EXPECT_TRUE(denied.handled);
    EXPECT_EQ(denied.new_view, -1);
    ASSERT_EQ(new_window_requests.size(), 1u);
    EXPECT_EQ(new_window_requests[0].url, "https://elsewhere.example/");
    EXPECT_EQ(new_window_requests[0].window_label, "main");
    EXPECT_TRUE(new_window_requests[0].user_gesture);
    EXPECT_EQ(runtime().views(), 1);
    // The runtime's IsUserInitiated reaches the policy: a script's own
    // window.open hands nothing to the system.
    runtime().new_window(0, L"mailto:desk@velmora.example", false);
    ASSERT_EQ(new_window_requests.size(), 2u);
    EXPECT_FALSE(new_window_requests[1].user_gesture);

    auto allowed = runtime().new_window(0, L"https://allowed.example/popup");
    EXPECT_TRUE(allowed.deferral_taken);
    EXPECT_TRUE(allowed.deferral_completed);
    EXPECT_FALSE(allowed.handled);
    ASSERT_EQ(allowed.new_view, 1);
    HWND popup = runtime().parent(1);
    EXPECT_NE(popup, runtime().parent(0));
    EXPECT_TRUE(IsWindowVisible(popup));
    EXPECT_NE(SendMessageW(popup, WM_GETICON, ICON_BIG, 0), 0);
    // The pop-up has the bridge but none of the main window's scripts, and
    // no window of the host's by its label.
    EXPECT_THAT(runtime().scripts(1), ElementsAre(*to_wide(WebView2Host::page_bridge_script(kKey))));
    EXPECT_FALSE(runtime().dev_tools_enabled(1));
    EXPECT_TRUE(runtime().navigations(1).empty());
    EXPECT_EQ(host_->find_window("popup-1"), nullptr);

    // Calls and requests from the pop-up carry its own label.
    post(1, "https://allowed.example/popup", call_message(kKey, "ping").dump());
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].window_label, "popup-1");
    runtime().new_window(1, L"https://elsewhere.example/2");
    EXPECT_EQ(new_window_requests.back().window_label, "popup-1");

    // Closing the pop-up destroys it; the next one is popup-2.
    SendMessageW(popup, WM_CLOSE, 0, 0);
    EXPECT_FALSE(IsWindow(popup));
    EXPECT_TRUE(runtime().closed(1));
    auto next = runtime().new_window(0, L"https://allowed.example/again");
    ASSERT_EQ(next.new_view, 2);
    post(2, "https://allowed.example/again", call_message(kKey, "ping").dump());
    EXPECT_EQ(calls.back().window_label, "popup-2");
}

// However the runtime fails to make a pop-up's web view, the request ends
// Handled with nothing open, and the pop-up's window goes with it.
TEST_F(WebView2HostTest, APopUpWhoseWebViewCannotBeCreatedLeavesNothingBehind) {
    main_window();
    ASSERT_EQ(host_windows().size(), 1u);
    struct Case {
        const char* what;
        HRESULT at_call;
        HRESULT in_completion;
    };
    const Case cases[] = {
        {"refused by the call", E_OUTOFMEMORY, S_OK},
        {"failed in the completion", S_OK, E_ACCESSDENIED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        runtime().fail_controllers(c.at_call, c.in_completion);
        auto fired = runtime().new_window(0, L"https://allowed.example/failing");
        EXPECT_TRUE(fired.handled);
        EXPECT_TRUE(fired.deferral_completed);
        EXPECT_EQ(fired.new_view, -1);
        EXPECT_EQ(host_windows().size(), 1u);
    }
    // With web views to be had again, a pop-up opens as before.
    runtime().fail_controllers(S_OK, S_OK);
    auto opened = runtime().new_window(0, L"https://allowed.example/working");
    ASSERT_EQ(opened.new_view, 1);
    EXPECT_TRUE(IsWindowVisible(runtime().parent(1)));
    EXPECT_EQ(host_windows().size(), 2u);
}

// A pop-up's web view that the runtime delivers after the pop-up's window
// was closed, or after the whole host is gone, is closed, and its request
// ends Handled, rather than handed to a window that no longer exists.
TEST_F(WebView2HostTest, APopUpsWebViewArrivingAfterItsWindowIsGoneIsClosed) {
    main_window();
    HWND main = runtime().parent(0);
    auto check_settled = [](int view) {
        auto settled = runtime().last_new_window();
        EXPECT_TRUE(settled.deferral_completed);
        EXPECT_TRUE(settled.handled);
        EXPECT_EQ(settled.new_view, -1);
        ASSERT_EQ(runtime().views(), view + 1);
        EXPECT_TRUE(runtime().closed(view));
    };
    {
        SCOPED_TRACE("the pop-up's window closed");
        runtime().hold_completions();
        auto fired = runtime().new_window(0, L"https://allowed.example/late");
        EXPECT_TRUE(fired.deferral_taken);
        EXPECT_FALSE(fired.deferral_completed);
        auto windows = host_windows();
        ASSERT_EQ(windows.size(), 2u);
        SendMessageW(windows[0] == main ? windows[1] : windows[0], WM_CLOSE, 0, 0);
        EXPECT_EQ(host_windows(), std::vector<HWND>{main});
        EXPECT_EQ(runtime().release_completions(), 1);
        check_settled(1);
    }
    {
        SCOPED_TRACE("the host destroyed");
        runtime().hold_completions();
        auto fired = runtime().new_window(0, L"https://allowed.example/later");
        EXPECT_FALSE(fired.deferral_completed);
        host_.reset();
        EXPECT_TRUE(host_windows().empty());
        EXPECT_EQ(runtime().release_completions(), 1);
        check_settled(2);
    }
}

// A quit message ends the wait for the main window's web view; the web view
// that comes after is closed, not left to the runtime without a window.
TEST_F(WebView2HostTest, AMainWindowWebViewArrivingAfterTheWaitEndedIsClosed) {
    runtime().hold_completions();
    PostQuitMessage(3);
    auto window = host_->create_window(main_definition());
    ASSERT_FALSE(window);
    EXPECT_THAT(window.error().message, HasSubstr("the web view could not be created"));
    // The quit is left for the loop that owns it.
    MSG quit{};
    ASSERT_TRUE(PeekMessageW(&quit, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(quit.wParam, 3u);
    EXPECT_TRUE(host_windows().empty());

    EXPECT_EQ(runtime().release_completions(), 1);
    ASSERT_EQ(runtime().views(), 1);
    EXPECT_TRUE(runtime().closed(0));
}

TEST_F(WebView2HostTest, PermissionsFollowTheShellsTableAndAnEndedPageProcessReloads) {
    main_window();
    // The state the host leaves: 0 (default) lets the runtime ask the user
    // with its own prompt, 2 denies. Every kind the interface knows, and one
    // a later runtime may add.
    enum { kUnknown = 0, kMicrophone = 1, kCamera = 2, kGeolocation = 3, kNotifications = 4, kSensors = 5,
           kClipboardRead = 6, kMultipleDownloads = 7, kLater = 42 };
    const int kinds[] = {kUnknown, kMicrophone, kCamera, kGeolocation, kNotifications, kSensors, kClipboardRead, kLater};
    // Fault pinned: a page's further automatic downloads were denied
    // outright, so the runtime's own "download multiple files" prompt never
    // came; they are the user's to allow on any page.
    for (const wchar_t* page : {L"https://app.velmora.example/visit", L"https://video.velmora.example/",
                                L"http://main.localhost/index.html"})
        EXPECT_EQ(runtime().permission(0, kMultipleDownloads, page), 0) << to_utf8(page);
    for (const wchar_t* production : {L"https://app.velmora.example/visit", L"https://app.velmora.example:443/"}) {
        for (int kind : kinds) {
            const bool asked = kind == kMicrophone || kind == kCamera;
            EXPECT_EQ(runtime().permission(0, kind, production), asked ? 0 : 2)
                << to_utf8(production) << " kind " << kind;
        }
    }
    // Another host of the domain (the bare domain too), another port, plain
    // http: not the production origin.
    for (const wchar_t* other : {L"https://velmora.example/", L"https://video.velmora.example/",
                                 L"https://app.velmora.example:8443/", L"http://app.velmora.example/",
                                 L"https://evilvelmora.example/", L"http://main.localhost/index.html",
                                 L"not an address"}) {
        for (int kind : kinds) EXPECT_EQ(runtime().permission(0, kind, other), 2) << to_utf8(other) << " kind " << kind;
    }

    // Only the end of the page's own process reloads it; a sub-frame's
    // process or an unresponsive page does not.
    EXPECT_EQ(runtime().process_failed(0, 3), 0);
    EXPECT_EQ(runtime().process_failed(0, 2), 0);
    EXPECT_EQ(runtime().process_failed(0, 1), 1);
}

// Runs this thread's messages until `done` holds or `limit` has passed (a
// bound that only keeps a broken test from hanging).
bool pump_until(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return done();
        MSG msg;
        if (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } else {
            Sleep(5);
        }
    }
    return true;
}

constexpr int kRenderProcessExited = 1;
constexpr const wchar_t* kStoppedPage = L"http://main.localhost/stopped.html";

TEST_F(WebView2HostTest, APageProcessEndedAgainWithinAMinuteGivesWayToTheBuiltInPage) {
    main_window();
    EXPECT_EQ(runtime().process_failed(0, kRenderProcessExited), 1);
    // Again within the minute: no second reload, the built-in page.
    EXPECT_EQ(runtime().process_failed(0, kRenderProcessExited), 1);
    EXPECT_THAT(runtime().navigations(0), ElementsAre(L"http://main.localhost/index.html", kStoppedPage));
}

// A pop-up has no built-in page of its own to give way to: a page that
// takes its process down again within the minute closes it, instead of
// being loaded again as fast as it ends.
TEST_F(WebView2HostTest, APopUpsPageProcessEndedAgainWithinAMinuteClosesThePopUp) {
    main_window();
    ASSERT_EQ(runtime().new_window(0, L"https://allowed.example/").new_view, 1);
    const HWND popup = runtime().parent(1);
    windows_test::StderrCapture stderr_lines;
    EXPECT_EQ(runtime().process_failed(1, kRenderProcessExited), 1);
    EXPECT_TRUE(IsWindow(popup));
    EXPECT_EQ(runtime().process_failed(1, kRenderProcessExited), 1);
    pump_until([popup] { return !IsWindow(popup); }, std::chrono::seconds(5));
    EXPECT_FALSE(IsWindow(popup));
    EXPECT_TRUE(runtime().closed(1));
    EXPECT_THAT(stderr_lines.text(), HasSubstr(std::string(recovery::kPopupProcessEndedAgainLine)));
    // The main window's own pace is not the pop-up's.
    EXPECT_EQ(runtime().process_failed(0, kRenderProcessExited), 1);
}

TEST_F(WebView2HostTest, ABrowserProcessThatEndsIsReplacedInTheSameWindowTwiceThenTheBuiltInPage) {
    Window& window = main_window();
    (void)window.show();
    const HWND hwnd = runtime().parent(0);
    RECT place{};
    GetWindowRect(hwnd, &place);
    // The page the window shows when the runtime goes.
    const std::wstring page = L"https://app.velmora.example/patients/12";
    runtime().set_source(0, page);
    const std::wstring data_folder = runtime().user_data_folder();

    windows_test::StderrCapture stderr_lines;
    ASSERT_EQ(runtime().browser_process_exited(), 1);
    ASSERT_TRUE(pump_until([] { return runtime().views() == 2 && !runtime().navigations(1).empty(); }));
    // A new environment on the same data, a new web view in the same
    // window, which kept its place, size and visibility.
    EXPECT_EQ(runtime().environments(), 2);
    EXPECT_EQ(runtime().user_data_folder(), data_folder);
    EXPECT_EQ(runtime().parent(1), hwnd);
    RECT now{};
    GetWindowRect(hwnd, &now);
    EXPECT_TRUE(EqualRect(&place, &now));
    EXPECT_TRUE(IsWindowVisible(hwnd));
    RECT client{};
    GetClientRect(hwnd, &client);
    const RECT bounds = runtime().bounds(1);
    EXPECT_TRUE(EqualRect(&bounds, &client));
    EXPECT_TRUE(runtime().visible(1));
    // Every setting, filter and script again (the bridge first), then the page.
    EXPECT_TRUE(runtime().web_messages_enabled(1));
    EXPECT_FALSE(runtime().host_objects_allowed(1));
    EXPECT_FALSE(runtime().dev_tools_enabled(1));
    EXPECT_EQ(runtime().filters(1), runtime().filters(0));
    EXPECT_EQ(runtime().scripts(1), runtime().scripts(0));
    EXPECT_THAT(runtime().navigations(1), ElementsAre(page));
    EXPECT_THAT(stderr_lines.text(), HasSubstr("[webview] the web view's browser process ended; making a new one"));

    // The bridge answers the new web view's page, as the main window's.
    auto replies = post(1, to_utf8(page), call_message(kKey, "echo").dump());
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(nlohmann::json::parse(to_utf8(replies[0]))["ok"], true);
    EXPECT_EQ(calls.back().window_label, "main");
    // New windows and permissions go to the shell's handlers as before.
    EXPECT_TRUE(runtime().new_window(1, L"https://example.org/").handled);
    EXPECT_EQ(runtime().permission(1, 4, page), 2);

    // Gone again within the minute: a new web view all the same (nothing
    // can be shown without one), with the built-in page.
    ASSERT_EQ(runtime().browser_process_exited(), 1);
    ASSERT_TRUE(pump_until([] { return runtime().views() == 3 && !runtime().navigations(2).empty(); }));
    EXPECT_EQ(runtime().environments(), 3);
    EXPECT_THAT(runtime().navigations(2), ElementsAre(kStoppedPage));
    EXPECT_EQ(runtime().scripts(2), runtime().scripts(0));
}

TEST_F(WebView2HostTest, ABrowserProcessThatEndsClosesThePopUps) {
    main_window();
    ASSERT_EQ(runtime().new_window(0, L"https://allowed.example/").new_view, 1);
    ASSERT_EQ(host_windows().size(), 2u);
    ASSERT_EQ(runtime().browser_process_exited(), 2);
    ASSERT_TRUE(pump_until([] { return runtime().views() == 3 && !runtime().navigations(2).empty(); }));
    pump_until([] { return host_windows().size() == 1; }, std::chrono::seconds(5));
    EXPECT_EQ(host_windows().size(), 1u);
    EXPECT_EQ(runtime().parent(2), runtime().parent(0));
}

// The user at the shell's question, on a thread of its own while the test's
// thread runs the box's loop: waits for the box titled as the window, reads
// its buttons and presses `button`, or only watches for it to go when
// `button` is empty. True when the box appeared (and, when only watched,
// went by itself).
std::future<bool> answer_question(const std::wstring& button) {
    return std::async(std::launch::async, [button] {
        HWND box = windows_test::wait_for_window(L"Velmora Test", L"#32770");
        if (!box) return false;
        if (!windows_test::find_child(box, L"Static", L"The page is not responding")) return false;
        HWND reload = windows_test::find_child(box, L"Button", L"Reload");
        HWND wait = windows_test::find_child(box, L"Button", L"Wait");
        if (!reload || !wait) return false;
        if (button.empty()) {
            for (int i = 0; i < 1500 && IsWindow(box); ++i) Sleep(20);
            return !IsWindow(box);
        }
        HWND pressed = button == L"Reload" ? reload : wait;
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(pressed), BN_CLICKED), reinterpret_cast<LPARAM>(pressed));
        return true;
    });
}

TEST_F(WebView2HostTest, AnUnresponsivePageIsAskedAboutAndReloadMakesANewWebView) {
    main_window();
    const std::wstring page = L"https://app.velmora.example/visit";
    runtime().set_source(0, page);
    windows_test::StderrCapture stderr_lines;
    runtime().hang(0);
    // The host asks the page's process a question of its own, whose answer
    // would tell it the page answers again.
    EXPECT_THAT(runtime().executed_scripts(0), ElementsAre(L"0"));
    // The box comes 10 s later; Reload ends the page's web view and makes a
    // new one in the same environment, which loads the page.
    auto user = answer_question(L"Reload");
    ASSERT_TRUE(pump_until([] { return runtime().views() == 2 && !runtime().navigations(1).empty(); }));
    EXPECT_TRUE(user.get());
    EXPECT_TRUE(runtime().closed(0));
    EXPECT_EQ(runtime().environments(), 1);
    EXPECT_EQ(runtime().parent(1), runtime().parent(0));
    EXPECT_EQ(runtime().scripts(1), runtime().scripts(0));
    EXPECT_THAT(runtime().navigations(1), ElementsAre(page));
    EXPECT_THAT(stderr_lines.text(), HasSubstr("[webview] the page has not answered for 10 s; asking whether to wait"));
}

// The test's own hand inside the box's loop, where this thread's other code
// cannot run: a thread timer's procedure runs in any loop of the thread.
std::atomic<bool> g_box_seen{false};
bool g_recovered = false;
void CALLBACK recover_when_seen(HWND, UINT, UINT_PTR timer, DWORD) {
    if (!g_box_seen) return;
    KillTimer(nullptr, timer);
    runtime().recover(0);
    g_recovered = true;
}

TEST_F(WebView2HostTest, TheQuestionGoesByItselfWhenThePageAnswersAgain) {
    main_window();
    runtime().hang(0);
    g_box_seen = false;
    g_recovered = false;
    auto watcher = std::async(std::launch::async, [] {
        HWND box = windows_test::wait_for_window(L"Velmora Test", L"#32770");
        g_box_seen = box != nullptr;
        return box;
    });
    const UINT_PTR timer = SetTimer(nullptr, 0, 50, &recover_when_seen);
    ASSERT_TRUE(pump_until([] { return g_recovered; }));
    HWND box = watcher.get();
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(pump_until([box] { return !IsWindow(box); }, std::chrono::seconds(10)));
    KillTimer(nullptr, timer);
    // Nothing was made again: the page went on in its own web view.
    EXPECT_EQ(runtime().views(), 1);
    EXPECT_FALSE(runtime().closed(0));
}

} // namespace
} // namespace velmora::windows_platform
