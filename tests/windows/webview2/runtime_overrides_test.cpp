// Microsoft's overrides of the runtime and its folders, as the shell's own
// loader applies them, in this process under Wine: real environment
// variables, real policy values in the registry, the test runtime (and a
// copy of it that says it is older than the host can use) in folders of
// their own. What the runtime was handed is read back from the runtime.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <windows.h>

#include "platform/windows/text.hpp"
#include "platform/windows/web_view_host.hpp"
#include "platform/windows/webview2/runtime_loader.hpp"
#include "platform/windows/webview2/runtime_overrides.hpp"
#include "test_runtime_control.hpp"

namespace velmora::windows_platform::webview2 {
namespace {

namespace fs = std::filesystem;
using windows_test::TestRuntimeControl;

// Sits under either root. set_policy adds the override's own name as a subkey, and the value names
// below that are an AppUserModelID, a program name or *. clean() deletes the whole tree under both
// roots, so a value written anywhere below it does not reach the next case.
constexpr const wchar_t* kPolicies = L"Software\\Policies\\Microsoft\\Edge\\WebView2";
// The channel GUIDs serve as key names: register_channel writes one key for each under
// EdgeUpdate's Clients and another under ClientState.
constexpr const wchar_t* kStable = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kBeta = L"{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}";
constexpr const wchar_t* kCanary = L"{65C35B14-6C1D-4122-AC46-7148CC9D6497}";
// clean() unsets exactly these. The environment belongs to the whole process, so a case that sets
// a variable missing from this list would leak it into the cases after it.
constexpr const wchar_t* kVariables[] = {
    L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", L"WEBVIEW2_USER_DATA_FOLDER",     L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS",
    L"WEBVIEW2_CHANNEL_SEARCH_KIND",       L"WEBVIEW2_RELEASE_CHANNELS",     L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE"};

// Takes the folder from the running executable and not from the current directory, so the runtimes
// are found wherever the tests are started from.
fs::path here() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return fs::path(path).parent_path();
}
// Just the source for fresh_runtime_copy: the cases load copies, so that a loaded module can be
// told by its path.
const fs::path kRuntime = here() / L"webview2-test-runtime";
// Used in place, without a copy, because it is refused by its version before it is loaded. The
// checks tell it by the refusal's message.
const fs::path kOldRuntime = here() / L"webview2-old-test-runtime";
// Policy values set by program name have to match the executable's file name. The cases also write
// it out as a wide string, so renaming the test program means changing both.
const std::string kProgram = "velmora_webview2_tests.exe";

// A copy of the test runtime in a folder no other case uses: a copy is a
// module of its own once loaded, so which copy a search took shows.
fs::path fresh_runtime_copy(const std::wstring& name) {
    // One counter serves all names, so two calls in a process never share a folder: with process
    // 40, "stable" and then "canary" end in 40-stable-0 and 40-canary-1.
    static std::atomic<int> n{0};
    const fs::path folder = fs::temp_directory_path() /
                            (L"velmora-runtime-" + std::to_wstring(GetCurrentProcessId()) + L"-" + name + L"-" +
                             std::to_wstring(n++));
    // Process ids are reused, so a folder left by an earlier run may have the same name. The
    // parent folders are made next because copy_file does not create them.
    fs::remove_all(folder);
    fs::create_directories(runtime_dll_in(folder).parent_path());
    fs::copy_file(runtime_dll_in(kRuntime), runtime_dll_in(folder));
    return folder;
}

// Asks by full path and loads nothing, so copies with the same file name stay apart and the
// question does not change the answer.
bool loaded(const fs::path& folder) { return GetModuleHandleW(runtime_dll_in(folder).c_str()) != nullptr; }

// Needs the copy to be loaded already. The pointer leads to an object inside that DLL, so it reads
// that copy's own counters and must not be used once the DLL is unloaded.
TestRuntimeControl* control_of(const fs::path& folder) {
    HMODULE dll = GetModuleHandleW(runtime_dll_in(folder).c_str());
    auto get = reinterpret_cast<windows_test::TestRuntimeControlFn>(
        reinterpret_cast<void*>(GetProcAddress(dll, "velmora_test_runtime")));
    return get ? get() : nullptr;
}

// Creates the missing keys on the way. A failed ASSERT here returns from this helper alone: the
// case is marked as failed, but its caller goes on.
void set_policy(HKEY root, const wchar_t* policy, const std::wstring& name, const std::wstring& value) {
    const std::wstring key = std::wstring(kPolicies) + L"\\" + policy;
    // The size is in bytes and counts the terminator: for "*" it is (1 + 1) * 2 = 4.
    ASSERT_EQ(RegSetKeyValueW(root, key.c_str(), name.c_str(), REG_SZ, value.c_str(),
                              static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

void register_channel(const wchar_t* guid, const fs::path& folder) {
    const std::wstring clients = std::wstring(L"Software\\Microsoft\\EdgeUpdate\\Clients\\") + guid;
    const std::wstring state = std::wstring(L"Software\\Microsoft\\EdgeUpdate\\ClientState\\") + guid;
    const std::wstring version = L"120.0.2210.91";
    const std::wstring path = folder.wstring();
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, clients.c_str(), L"pv", REG_SZ, version.c_str(),
                              static_cast<DWORD>((version.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, state.c_str(), L"EBWebView", REG_SZ, path.c_str(),
                              static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
}

// The state under test is the process's environment and the registry, which outlive a test. It is
// therefore cleared on both sides of each test, and the table-driven tests clear it again before
// each case.
class RuntimeOverridesTest : public ::testing::Test {
protected:
    void SetUp() override { clean(); }
    void TearDown() override { clean(); }
    // Results are ignored on purpose: deleting a key that is not there fails, which is the usual
    // case. The host is left alone, so the loops reset host_ themselves.
    static void clean() {
        for (const wchar_t* v : kVariables) SetEnvironmentVariableW(v, nullptr);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kPolicies);
        RegDeleteTreeW(HKEY_CURRENT_USER, kPolicies);
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate");
    }

    // The host made as the shell makes it, its data in C:\velmora data,
    // for a process whose AppUserModelID is `aumid` (none when empty).
    Status start_host(const std::wstring& aumid = L"") {
        WebViewOptions options;
        options.data_dir = fs::path(L"C:\\velmora data");
        // The loader is made on each call, so a case has to set its variables and policy values
        // before it calls start_host.
        auto host = WebView2Host::create(std::move(options), RuntimeLoader::for_app(aumid));
        if (!host) return std::unexpected(host.error());
        // The new host is already running when it replaces the old one. Without a host_.reset()
        // between cases, two hosts would be alive at once.
        host_ = std::move(*host);
        return {};
    }

    std::unique_ptr<WebView2Host> host_;
};

std::string no_runtime(const std::string& found) { return std::string(kNoRuntimeText) + " (" + found + ")"; }

// Expects the message to give both the folder as it was set and the full path of the DLL that was
// looked for in it.
std::string holds_nothing(const fs::path& folder, const std::string& source) {
    return no_runtime("the folder " + to_utf8(folder.wstring()) + " that " + source + " names holds no runtime: " +
                      "there is no " + to_utf8(runtime_dll_in(folder).wstring()));
}

// Fits a folder named by an override. A too-old installed channel is reported in other words,
// which the channel test spells out.
std::string too_old(const fs::path& folder, const std::string& source) {
    return no_runtime("the folder " + to_utf8(folder.wstring()) + " that " + source +
                      " names holds a runtime of version 85.0.564.40, older than 86.0.616.0, the first this shell "
                      "can use");
}

// A Fixed Version folder from the variable or a policy value is loaded with
// the fixed-runtime type; which one wins shows by which copy is loaded, or
// by the old runtime's message.
TEST_F(RuntimeOverridesTest, TheBrowserFolderComesFromTheVariableThenTheMachineThenTheUserByAppIdThenStar) {
    // Handed to the loader through start_host; the process's own AppUserModelID is not touched.
    const std::wstring aumid = L"Corvantis.Velmora.Tests";
    const std::string machine = "HKEY_LOCAL_MACHINE\\Software\\Policies\\Microsoft\\Edge\\WebView2\\"
                                "BrowserExecutableFolder\\";
    const std::string user = "HKEY_CURRENT_USER\\Software\\Policies\\Microsoft\\Edge\\WebView2\\"
                             "BrowserExecutableFolder\\";
    struct Setting {
        HKEY root;  // null: the variable
        std::wstring name;
        bool good;  // a runtime copy, or the old one
    };
    struct Case {
        const char* what;
        std::vector<Setting> settings;
        std::string winner;  // the source of the good copy; empty: the old one wins
        std::string old_source = {};
    };
    // The root counts before the name: in "the machine before the user" the machine's * beats the
    // user's exact AppUserModelID. That case also shows there is no falling back, since the old
    // runtime in the winning folder ends the start although the user's folder holds a good copy.
    const Case cases[] = {
        {"the variable", {{nullptr, L"", true}}, "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"},
        {"the variable before any policy", {{nullptr, L"", true}, {HKEY_LOCAL_MACHINE, L"*", false}},
         "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"},
        {"by program name", {{HKEY_CURRENT_USER, L"velmora_webview2_tests.exe", true}}, user + kProgram},
        {"by AppUserModelID first", {{HKEY_CURRENT_USER, aumid, true}, {HKEY_CURRENT_USER, L"velmora_webview2_tests.exe", false}},
         user + "Corvantis.Velmora.Tests"},
        {"the program name before *", {{HKEY_LOCAL_MACHINE, L"*", false}, {HKEY_LOCAL_MACHINE, L"velmora_webview2_tests.exe", true}},
         machine + kProgram},
        {"* for every program", {{HKEY_CURRENT_USER, L"*", true}}, user + "*"},
        {"the machine before the user", {{HKEY_LOCAL_MACHINE, L"*", false}, {HKEY_CURRENT_USER, aumid, true}}, "",
         machine + "*"},
        {"another program's value is not this one's", {{HKEY_LOCAL_MACHINE, L"other.exe", false}, {HKEY_CURRENT_USER, L"*", true}},
         user + "*"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clean();
        fs::path copy;
        for (const Setting& s : c.settings) {
            // Each case has exactly one good setting, so after the loop `copy` is the folder that
            // setting names, whatever its place in the list.
            const fs::path folder = s.good ? (copy = fresh_runtime_copy(L"fixed")) : kOldRuntime;
            if (!s.root) SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", folder.c_str());
            else set_policy(s.root, L"BrowserExecutableFolder", s.name, folder.wstring());
        }
        auto started = start_host(aumid);
        // The old runtime is never loaded, so its win shows in the refusal, which must name the
        // setting it came from. A good copy's win shows in which module is loaded.
        if (c.winner.empty()) {
            ASSERT_FALSE(started);
            EXPECT_EQ(started.error().message, too_old(kOldRuntime, c.old_source));
            continue;
        }
        ASSERT_TRUE(started) << started.error().message;
        ASSERT_TRUE(loaded(copy));
        TestRuntimeControl* runtime = control_of(copy);
        ASSERT_NE(runtime, nullptr);
        EXPECT_EQ(runtime->runtime_type(), 1);
        // Each copy counts for itself, so earlier cases do not add to this: one start makes one
        // environment.
        EXPECT_EQ(runtime->environments(), 1);
        // The host's own folder for its data still holds.
        EXPECT_EQ(runtime->user_data_folder(), L"C:\\velmora data\\WebView2");
        host_.reset();
    }
}

TEST_F(RuntimeOverridesTest, AFolderWithoutARuntimeOrWithAnOldOneGetsTheMissingRuntimeMessage) {
    const fs::path empty = fresh_runtime_copy(L"empty");
    // Takes the DLL away but leaves the folder the variable names, so the message is about what
    // the folder lacks.
    fs::remove_all(empty / L"EBWebView");
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", empty.c_str());
    auto started = start_host();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, holds_nothing(empty, "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER"));

    clean();
    set_policy(HKEY_LOCAL_MACHINE, L"BrowserExecutableFolder", L"*", kOldRuntime.wstring());
    started = start_host();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message,
              too_old(kOldRuntime, "HKEY_LOCAL_MACHINE\\Software\\Policies\\Microsoft\\Edge\\WebView2\\"
                                   "BrowserExecutableFolder\\*"));
    // The version is checked before loading, so a refused runtime never becomes a module of this
    // process.
    EXPECT_FALSE(loaded(kOldRuntime));

    // Stable Edge's own folder is refused as the official loader refuses it.
    clean();
    // Nothing is put at this path here. The refusal is about whose folder it is, not about a
    // runtime missing from it.
    const fs::path edge = L"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\120.0.2210.91";
    SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", edge.c_str());
    started = start_host();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message,
              no_runtime("the folder " + to_utf8(edge.wstring()) +
                         " that WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names is Microsoft Edge's own, which WebView2 "
                         "never uses"));
}

// The user data folder replaces the host's, from the variable or a policy
// value that names this program ("*" is not for it); the browser arguments
// are handed to the runtime in the options.
TEST_F(RuntimeOverridesTest, TheUserDataFolderAndTheBrowserArgumentsReachTheRuntime) {
    struct Case {
        const char* what;
        std::function<void()> set;
        std::wstring data;
        std::wstring arguments;
    };
    const Case cases[] = {
        {"nothing set", [] {}, L"C:\\velmora data\\WebView2", L""},
        {"the variables",
         [] {
             // Both policy values below fit this program and sit under the machine's root, yet the
             // variables win.
             SetEnvironmentVariableW(L"WEBVIEW2_USER_DATA_FOLDER", L"D:\\validated\\profile");
             SetEnvironmentVariableW(L"WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS", L"--disable-gpu");
             set_policy(HKEY_LOCAL_MACHINE, L"UserDataFolder", L"velmora_webview2_tests.exe", L"E:\\not this");
             set_policy(HKEY_LOCAL_MACHINE, L"AdditionalBrowserArguments", L"*", L"--not-this");
         },
         L"D:\\validated\\profile", L"--disable-gpu"},
        {"policy values",
         [] {
             set_policy(HKEY_CURRENT_USER, L"UserDataFolder", L"velmora_webview2_tests.exe", L"E:\\profiles\\velmora");
             set_policy(HKEY_CURRENT_USER, L"AdditionalBrowserArguments", L"*", L"--proxy-server=\"10.0.0.1:3128\"");
         },
         L"E:\\profiles\\velmora", L"--proxy-server=\"10.0.0.1:3128\""},
        {"* is no user data folder",
         [] { set_policy(HKEY_LOCAL_MACHINE, L"UserDataFolder", L"*", L"E:\\shared"); },
         L"C:\\velmora data\\WebView2", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clean();
        const fs::path copy = fresh_runtime_copy(L"data");
        // Fixes the runtime to a known copy in each case, so control_of can find it and just the
        // data folder and the arguments vary.
        SetEnvironmentVariableW(L"WEBVIEW2_BROWSER_EXECUTABLE_FOLDER", copy.c_str());
        c.set();
        auto started = start_host();
        ASSERT_TRUE(started) << started.error().message;
        TestRuntimeControl* runtime = control_of(copy);
        ASSERT_NE(runtime, nullptr);
        EXPECT_EQ(runtime->user_data_folder(), c.data);
        EXPECT_EQ(runtime->browser_arguments(), c.arguments);
        host_.reset();
    }
}

// Without a browser folder the installed channels are searched in the order
// the overrides give, an old runtime passed over.
TEST_F(RuntimeOverridesTest, TheInstalledChannelsAreSearchedAsTheOverridesSay) {
    struct Case {
        const char* what;
        std::function<void()> set;
        int winner;  // 0: stable's copy, 1: canary's, -1: none
    };
    // The indices are 0 stable, 1 beta and 3 canary. In "x,3" the x is taken as stable, so stable
    // and canary are both allowed and the more stable one wins; " 3 " is read as 3 despite its
    // spaces.
    const Case cases[] = {
        {"most stable first", [] {}, 0},
        {"least stable first", [] { SetEnvironmentVariableW(L"WEBVIEW2_CHANNEL_SEARCH_KIND", L"1"); }, 1},
        {"least stable first, by policy",
         [] { set_policy(HKEY_LOCAL_MACHINE, L"ChannelSearchKind", L"*", L"1"); }, 1},
        {"the legacy variable", [] { SetEnvironmentVariableW(L"WEBVIEW2_RELEASE_CHANNEL_PREFERENCE", L"1"); }, 1},
        {"canary only", [] { SetEnvironmentVariableW(L"WEBVIEW2_RELEASE_CHANNELS", L"3"); }, 1},
        {"canary only, by policy",
         [] { set_policy(HKEY_CURRENT_USER, L"ReleaseChannels", L"velmora_webview2_tests.exe", L" 3 "); }, 1},
        {"beta only: not installed", [] { SetEnvironmentVariableW(L"WEBVIEW2_RELEASE_CHANNELS", L"1"); }, -1},
        {"an unreadable entry is stable", [] { SetEnvironmentVariableW(L"WEBVIEW2_RELEASE_CHANNELS", L"x,3"); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clean();
        const fs::path stable = fresh_runtime_copy(L"stable");
        const fs::path canary = fresh_runtime_copy(L"canary");
        // Both channels are installed in each case, so the winner depends on the overrides alone.
        register_channel(kStable, stable);
        register_channel(kCanary, canary);
        c.set();
        auto started = start_host();
        if (c.winner < 0) {
            ASSERT_FALSE(started);
            // With no runtime found at all the message is the bare text, without the bracketed
            // part that no_runtime adds.
            EXPECT_EQ(started.error().message, kNoRuntimeText);
            continue;
        }
        ASSERT_TRUE(started) << started.error().message;
        EXPECT_EQ(loaded(stable), c.winner == 0);
        EXPECT_EQ(loaded(canary), c.winner == 1);
        TestRuntimeControl* runtime = control_of(c.winner == 0 ? stable : canary);
        ASSERT_NE(runtime, nullptr);
        // Type 0 is an installed runtime; folders named by an override are loaded as type 1.
        EXPECT_EQ(runtime->runtime_type(), 0);
        host_.reset();
    }

    // An installed runtime too old is passed over for the next channel, and
    // named when none is left.
    clean();
    const fs::path beta = fresh_runtime_copy(L"beta");
    register_channel(kStable, kOldRuntime);
    register_channel(kBeta, beta);
    ASSERT_TRUE(start_host());
    EXPECT_TRUE(loaded(beta));
    host_.reset();
    // Leaves stable as the one channel allowed. The same old runtime that beta covered for above
    // is now the last candidate, so the message names it.
    SetEnvironmentVariableW(L"WEBVIEW2_RELEASE_CHANNELS", L"0");
    auto started = start_host();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message,
              no_runtime("the installed runtime's folder " + to_utf8(kOldRuntime.wstring()) +
                         " holds a runtime of version 85.0.564.40, older than 86.0.616.0, the first this shell can "
                         "use"));
}

TEST(RuntimeChannelOrder, IndicesInAnyOrderMostStableFirstOrReversed) {
    using C = Channel;
    // The list says which channels take part, not their order: "2,0" still gives stable before
    // dev. An index without a channel counts as stable, so "7, 1" gives stable and beta.
    EXPECT_EQ(channel_order(L"2,0", false), (std::vector<C>{C::Stable, C::Dev}));
    EXPECT_EQ(channel_order(L"0,1,2,3", true), (std::vector<C>{C::Canary, C::Dev, C::Beta, C::Stable}));
    EXPECT_EQ(channel_order(L"7, 1", false), (std::vector<C>{C::Stable, C::Beta}));
    EXPECT_EQ(channel_order(L"", false), (std::vector<C>{C::Stable}));
}

// A policy value that is not a string is named and passed over.
TEST_F(RuntimeOverridesTest, APolicyValueOfAnotherTypeIsIgnoredWithALine) {
    const DWORD one = 1;
    const std::wstring key = std::wstring(kPolicies) + L"\\ChannelSearchKind";
    // The number 1 would mean least stable first if it were read, so stable at the front shows
    // that the value was not applied.
    ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"*", REG_DWORD, &one, sizeof one), ERROR_SUCCESS);
    const RuntimeOverrides overrides = read_runtime_overrides();
    EXPECT_EQ(overrides.lines, std::vector<std::string>{"[webview] HKEY_LOCAL_MACHINE\\Software\\Policies\\Microsoft\\"
                                                        "Edge\\WebView2\\ChannelSearchKind\\* is ignored: a REG_SZ is "
                                                        "expected"});
    EXPECT_EQ(overrides.channels.front(), Channel::Stable);
}

} // namespace
} // namespace velmora::windows_platform::webview2
