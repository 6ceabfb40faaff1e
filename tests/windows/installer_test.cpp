// The shell's NSIS installer (packaging/windows/installer.nsi) for real:
// built by makensis around the parameter recorder, which stands in for the
// shell (started, it writes its parameter string and its path to the file
// named by VELMORA_RECORDER_OUT), and run as the shell and the user run it.
// Each run goes into a job object of its own and is waited for until every
// process it started has ended too, so that "nothing was started" is read
// after the fact rather than waited for.
//
// Wine's shell link drops the properties set on it, so the test of the
// shortcut's application user model ID names a stand-in as the shell link
// class while the installer runs (shell_link_recorder.cpp): the .lnk is
// still written by Wine's own, and the stand-in records the properties
// committed before each save.
//
// The uninstall entry and the Start-menu shortcut exist once per user: each
// test starts and ends without them. Copies other than the default one go
// to a folder of the test's own through NSIS's /D= (NSIS's $LOCALAPPDATA is
// the known folder, not the environment variable).
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>
#include <knownfolders.h>
#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shobjidl.h>

#include "autostart/registry_autostart.hpp"
#include "config/app_config.hpp"
#include "platform/windows/folders.hpp"
#include "platform/windows/text.hpp"
#include "support.hpp"
#include "support/files.hpp"
#include "updater/installer_command.hpp"

namespace velmora::windows_platform {
namespace {

namespace fs = std::filesystem;
using windows_test::JobRun;
using windows_test::OwnedHandle;
using windows_test::ScratchDir;
using windows_test::shortcut_target;
using windows_test::unique_name;
using windows_test::wait_for_file;
using testing_support::read_file;

// Only keeps a broken test from hanging.
constexpr DWORD kBoundMs = 60'000;
constexpr wchar_t kShellLinkServerKey[] =
    L"Software\\Classes\\CLSID\\{00021401-0000-0000-C000-000000000046}\\InprocServer32";
// System.AppUserModel.ID as the stand-in writes it, and VT_LPWSTR.
constexpr char kAppUserModelId[] = "{9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3},5 31 ";

std::wstring wide(const std::string& text) { return to_wide(text).value(); }

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// The names in a folder.
std::set<std::wstring> entries(const fs::path& folder) {
    std::set<std::wstring> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.insert(entry.path().filename().native());
    return names;
}

fs::path known_folder(REFKNOWNFOLDERID id) {
    PWSTR text = nullptr;
    fs::path path;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &text))) path = text;
    CoTaskMemFree(text);
    return path;
}

std::optional<std::wstring> registry_text(HKEY root, const std::wstring& key, const wchar_t* name) {
    DWORD size = 0;
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, nullptr, &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring value(size / sizeof(wchar_t), L'\0');
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, value.data(), &size) != ERROR_SUCCESS)
        return std::nullopt;
    value.resize(wcsnlen(value.c_str(), value.size()));
    return value;
}

std::optional<DWORD> registry_dword(HKEY root, const std::wstring& key, const wchar_t* name) {
    DWORD value = 0;
    DWORD size = sizeof value;
    if (RegGetValueW(root, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS)
        return std::nullopt;
    return value;
}

bool key_exists(HKEY root, const std::wstring& key) {
    HKEY opened = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    RegCloseKey(opened);
    return true;
}

// Whether the file can be opened for writing: not while a program runs
// from it.
bool writable(const fs::path& file) {
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
}

// A process of `program` with these parameters; null when it cannot start.
HANDLE start_process(const fs::path& program, const std::wstring& parameters) {
    std::wstring line = L"\"" + program.native() + L"\" " + parameters;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return nullptr;
    CloseHandle(info.hThread);
    return info.hProcess;
}

// The old shell (installer_old_shell.cpp) running from an installed copy's
// program file until end() or the end of the test. Its instance, its end
// and its record are named in the environment, which the installers the
// test starts, and the copies they start, inherit: a copy started while it
// runs hands over to it, and one started once it has ended becomes the
// shell, until the event that VELMORA_OLD_SHELL_END names then is set.
class OldShell {
public:
    OldShell(const fs::path& program, const fs::path& record) {
        const std::string name = unique_name("velmora-old-shell");
        event_.reset(CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
        if (!event_) return;
        SetEnvironmentVariableW(L"VELMORA_OLD_SHELL_END", wide(name).c_str());
        SetEnvironmentVariableW(L"VELMORA_OLD_SHELL_INSTANCE", wide(unique_name("velmora-test-instance")).c_str());
        SetEnvironmentVariableW(L"VELMORA_OLD_SHELL_RECORD", record.c_str());
        process_.reset(start_process(program, L""));
    }
    ~OldShell() { end(); }
    OldShell(const OldShell&) = delete;
    OldShell& operator=(const OldShell&) = delete;

    bool running() const { return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }
    DWORD id() const { return process_ ? GetProcessId(process_.get()) : 0; }

    // Ends it, and lets go of its process.
    void end() {
        if (!process_) return;
        SetEvent(event_.get());
        if (WaitForSingleObject(process_.get(), kBoundMs) != WAIT_OBJECT_0) TerminateProcess(process_.get(), 99);
        process_.reset();
    }

private:
    OwnedHandle event_{nullptr, &CloseHandle};
    OwnedHandle process_{nullptr, &CloseHandle};
};

// The lines the old shell's copies wrote ("shell <id>", "handed over <id>").
std::vector<std::string> shell_record(const fs::path& record) {
    std::istringstream in(read_file(record));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Whether the process of a record line still runs.
bool still_runs(const std::string& line) {
    const DWORD id = static_cast<DWORD>(std::stoul(line.substr(line.rfind(' ') + 1)));
    OwnedHandle process(OpenProcess(SYNCHRONIZE, FALSE, id), &CloseHandle);
    return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// Names the stand-in as the shell link class's server while this lives,
// and the system's own again after. Wine looks the class up among the
// machine's classes only, so the stand-in goes there.
class ShellLinkStandIn {
public:
    explicit ShellLinkStandIn(const fs::path& server) {
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kShellLinkServerKey, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key_) !=
            ERROR_SUCCESS) {
            key_ = nullptr;
            return;
        }
        original_ = registry_text(key_, L"", nullptr);
        if (original_) registered_ = set(server.native());
    }
    ~ShellLinkStandIn() {
        if (registered_) set(*original_);
        if (key_) RegCloseKey(key_);
    }
    ShellLinkStandIn(const ShellLinkStandIn&) = delete;
    ShellLinkStandIn& operator=(const ShellLinkStandIn&) = delete;

    bool registered() const { return registered_; }

private:
    bool set(const std::wstring& server) {
        return RegSetValueExW(key_, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                              static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }

    HKEY key_ = nullptr;
    std::optional<std::wstring> original_;
    bool registered_ = false;
};

// The properties the stand-in recorded for the last save of a shortcut
// named `name`, one "<key> <vt> <text>" line each; nothing when it never
// saved one. The installer makes its shortcut in a folder of its own, gone
// once it has ended, and copies it into the Start menu.
std::optional<std::vector<std::string>> properties_saved(const fs::path& record, const std::wstring& name) {
    std::istringstream in(read_file(record));
    std::optional<std::vector<std::string>> last;
    std::optional<std::vector<std::string>> block;
    bool this_link = false;
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("saved ")) {
            this_link = fs::path(wide(line.substr(6))).filename() == name;
            block.emplace();
        } else if (line.starts_with("property ") && block) {
            block->push_back(line.substr(9));
        } else if (line == "end" && block) {
            if (this_link) last = block;
            block.reset();
        }
    }
    return last;
}

// Polls until `done` holds; false when it does not within the bound.
bool eventually(const std::function<bool()>& done) {
    for (DWORD waited = 0; waited < kBoundMs; waited += 50) {
        if (done()) return true;
        Sleep(50);
    }
    return done();
}

// How the started program's C runtime splits its parameter string.
std::vector<std::string> split_arguments(const std::string& parameters) {
    int count = 0;
    const std::wstring line = L"shell " + wide(parameters);
    LPWSTR* argv = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(to_utf8(argv[i]));
    LocalFree(argv);
    return arguments;
}

class NsisInstallerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These tests remove this user's installation, its entry, its
        // autostart value and the machine's shell link class for a while.
        if (!windows_test::under_wine()) GTEST_SKIP() << "changes this user's installation: Wine only";
        // Wine starts the desktop's own process with the first window of
        // its session: here, rather than inside an installer's job.
        GetDesktopWindow();
        auto self = KnownFolders().executable_path();
        ASSERT_TRUE(self) << self.error().message;
        here_ = self->parent_path();
        installer_ = here_ / L"velmora_test_installer.exe";
        shell_bytes_ = read_file(here_ / L"velmora_param_recorder.exe");
        old_shell_bytes_ = read_file(here_ / L"velmora_installer_old_shell.exe");
        ASSERT_FALSE(shell_bytes_.empty());
        ASSERT_FALSE(old_shell_bytes_.empty());
        // An older build of the recorder: the same program in another file.
        old_recorder_bytes_ = shell_bytes_ + "an older build";
        default_dir_ = known_folder(FOLDERID_LocalAppData) / L"Programs" / product_;
        // A process that has ended, for the updates whose shell is gone
        // already: its handle, held here, keeps its id from being reused.
        ended_.reset(start_process(here_ / L"velmora_installer_old_shell.exe", L""));
        ASSERT_TRUE(ended_ && WaitForSingleObject(ended_.get(), kBoundMs) == WAIT_OBJECT_0);
        shortcut_ = known_folder(FOLDERID_Programs) / (product_ + L".lnk");
        ASSERT_FALSE(default_dir_.empty());
        ASSERT_FALSE(shortcut_.empty());
        ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_RECORDER_OUT", started_.c_str()));
        remove_installs();
    }

    void TearDown() override {
        SetEnvironmentVariableW(L"VELMORA_RECORDER_OUT", nullptr);
        SetEnvironmentVariableW(L"VELMORA_SHELL_LINK_RECORD", nullptr);
        SetEnvironmentVariableW(L"VELMORA_SHELL_LINK_HOLD", nullptr);
        for (const wchar_t* name : {L"VELMORA_OLD_SHELL_END", L"VELMORA_OLD_SHELL_INSTANCE", L"VELMORA_OLD_SHELL_RECORD"})
            SetEnvironmentVariableW(name, nullptr);
        if (windows_test::under_wine()) remove_installs();
    }

    // No copy of the product for this user: no entry, no shortcut, nothing
    // in the default folder, no "Start with Windows".
    void remove_installs() {
        RegDeleteTreeW(HKEY_CURRENT_USER, uninstall_key_.c_str());
        RegDeleteKeyValueW(HKEY_CURRENT_USER, wide(std::string(autostart::kRunKey)).c_str(), product_.c_str());
        std::error_code ec;
        fs::remove(shortcut_, ec);
        fs::remove_all(default_dir_, ec);
        fs::remove(started_, ec);
    }

    std::optional<DWORD> run_installer(const std::wstring& parameters) {
        JobRun run(L"\"" + installer_.native() + L"\" " + parameters);
        EXPECT_TRUE(run.started()) << "the installer did not start";
        return run.finish();
    }

    // An installed copy of an older version: installed in a folder of the
    // test's own, then the old program (the old shell unless told) put in
    // the place of the shell.
    fs::path install_old_copy(const std::string* old_program = nullptr) {
        const fs::path dir = copies_.path() / L"Programs" / product_;
        EXPECT_EQ(run_installer(L"/S /D=" + dir.native()), 0u);
        write_file(dir / L"velmora.exe", old_program ? *old_program : old_shell_bytes_);
        EXPECT_EQ(read_file(dir / L"velmora.exe"), old_program ? *old_program : old_shell_bytes_);
        EXPECT_FALSE(fs::exists(started_)) << "the install started the shell";
        return dir;
    }

    // The parameter string the installed shell was started with; nothing
    // when it was not started. Read once the run has ended.
    std::optional<std::string> started_with() {
        if (!fs::exists(started_)) return std::nullopt;
        const std::string record = read_file(started_);
        std::error_code ec;
        fs::remove(started_, ec);
        const auto newline = record.find('\n');
        started_program_ = fs::path(wide(record.substr(newline == std::string::npos ? record.size() : newline + 1)));
        return record.substr(0, newline);
    }

    // Which program a file holds, in words a failure can show.
    std::string program_in(const fs::path& file) const {
        if (!fs::exists(file)) return "nothing";
        const std::string bytes = read_file(file);
        if (bytes == shell_bytes_) return "the new shell";
        if (bytes == old_shell_bytes_) return "the old shell";
        if (bytes == old_recorder_bytes_) return "the old recorder";
        return "other bytes (" + std::to_string(bytes.size()) + ")";
    }

    std::wstring entry_text(const wchar_t* name) const {
        return registry_text(HKEY_CURRENT_USER, uninstall_key_, name).value_or(L"(missing)");
    }

    // An update's command line as the shell makes it, its process being
    // `old_shell`.
    std::wstring update_command(updater::InstallMode mode, const std::vector<std::string>& arguments,
                                DWORD old_shell) const {
        return L"\"" + installer_.native() + L"\" " +
               wide(updater::nsis_command(installer_, {mode, {}}, arguments, old_shell).parameters);
    }
    DWORD ended_process() const { return GetProcessId(ended_.get()); }

    const AppConfig& config_ = app_config();
    const std::wstring product_ = wide(config_.product_name);
    const std::wstring uninstall_key_ =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + wide(config_.identifier);
    ScratchDir files_{L"installer files"};
    // A space and a letter outside ASCII in every path below it.
    ScratchDir copies_{L"installed copies \u0416"};
    fs::path started_ = files_.path() / L"started.txt";
    fs::path old_shell_record_ = files_.path() / L"old shell.txt";
    fs::path started_program_;
    fs::path here_;
    fs::path installer_;
    std::string shell_bytes_;
    std::string old_shell_bytes_;
    std::string old_recorder_bytes_;
    fs::path default_dir_;
    fs::path shortcut_;
    OwnedHandle ended_{nullptr, &CloseHandle};
};

TEST_F(NsisInstallerTest, SilentInstallLaysOutTheShellItsUninstallEntryAndItsShortcut) {
    const fs::path links = files_.path() / L"shell links.txt";
    ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_SHELL_LINK_RECORD", links.c_str()));
    std::optional<DWORD> code;
    {
        ShellLinkStandIn stand_in(here_ / L"velmora_shell_link_recorder.dll");
        ASSERT_TRUE(stand_in.registered()) << "the shell link class could not be pointed at the stand-in";
        code = run_installer(L"/S");
    }
    ASSERT_EQ(code, 0u);

    const fs::path exe = default_dir_ / L"velmora.exe";
    EXPECT_EQ(program_in(exe), "the new shell");
    // Nothing staged is left beside them.
    EXPECT_EQ(entries(default_dir_), (std::set<std::wstring>{L"uninstall.exe", L"velmora.exe"}));
    EXPECT_FALSE(started_with()) << "started without /R";

    const std::wstring dir = default_dir_.native();
    EXPECT_EQ(entry_text(L"DisplayName"), product_);
    EXPECT_EQ(entry_text(L"DisplayVersion"), wide(config_.version));
    EXPECT_EQ(entry_text(L"Publisher"), wide(config_.publisher));
    EXPECT_EQ(entry_text(L"InstallLocation"), dir);
    EXPECT_EQ(entry_text(L"UninstallString"), L"\"" + dir + L"\\uninstall.exe\"");
    EXPECT_EQ(entry_text(L"QuietUninstallString"), L"\"" + dir + L"\\uninstall.exe\" /S");
    EXPECT_EQ(entry_text(L"DisplayIcon"), L"\"" + dir + L"\\velmora.exe\",0");
    EXPECT_EQ(registry_dword(HKEY_CURRENT_USER, uninstall_key_, L"NoModify"), 1u);
    EXPECT_EQ(registry_dword(HKEY_CURRENT_USER, uninstall_key_, L"NoRepair"), 1u);
    // In KB, at least the shell's own size.
    EXPECT_GE(registry_dword(HKEY_CURRENT_USER, uninstall_key_, L"EstimatedSize").value_or(0),
              shell_bytes_.size() / 1024);

    EXPECT_EQ(shortcut_target(shortcut_), exe);
    // Its last save carried the identity, and nothing else.
    EXPECT_EQ(properties_saved(links, shortcut_.filename()),
              (std::vector<std::string>{kAppUserModelId + config_.identifier}));
}

// This user's and the machine's WebView2 registrations, gone while this
// lives and after (the prefix has none).
class NoWebView2Runtime {
public:
    NoWebView2Runtime() { remove(); }
    ~NoWebView2Runtime() { remove(); }
    NoWebView2Runtime(const NoWebView2Runtime&) = delete;
    NoWebView2Runtime& operator=(const NoWebView2Runtime&) = delete;

    static constexpr wchar_t kClients[] =
        L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

private:
    static void remove() {
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Microsoft\\EdgeUpdate");
        HKEY machine = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &machine) ==
            ERROR_SUCCESS) {
            RegDeleteTreeW(machine, L"Microsoft\\EdgeUpdate");
            RegCloseKey(machine);
        }
    }
};

// Without a runtime, a first install runs the embedded bootstrapper
// silently, for this user; the shell is installed as ever. Once the runtime
// is there, the bootstrapper is left alone.
TEST_F(NsisInstallerTest, WithoutAWebView2RuntimeTheEmbeddedBootstrapperInstallsItSilently) {
    NoWebView2Runtime none;
    const fs::path ran = files_.path() / L"bootstrapper.txt";
    ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_BOOTSTRAPPER_OUT", ran.c_str()));
    const fs::path runtime = here_ / L"webview2" / L"webview2-test-runtime";
    ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_STANDIN_RUNTIME_FOLDER", runtime.c_str()));
    installer_ = here_ / L"velmora_test_installer_bootstrapper.exe";

    ASSERT_EQ(run_installer(L"/S"), 0u);
    EXPECT_EQ(read_file(ran), "/silent /install");
    EXPECT_EQ(registry_text(HKEY_CURRENT_USER, NoWebView2Runtime::kClients, L"pv"), L"120.0.2210.91");
    EXPECT_EQ(program_in(default_dir_ / L"velmora.exe"), "the new shell");
    EXPECT_EQ(entry_text(L"DisplayVersion"), wide(config_.version));
    EXPECT_TRUE(fs::exists(shortcut_));
    EXPECT_FALSE(started_with());

    fs::remove(ran);
    ASSERT_EQ(run_installer(L"/S"), 0u);
    EXPECT_FALSE(fs::exists(ran)) << "the bootstrapper ran although a runtime is registered";
    SetEnvironmentVariableW(L"VELMORA_BOOTSTRAPPER_OUT", nullptr);
    SetEnvironmentVariableW(L"VELMORA_STANDIN_RUNTIME_FOLDER", nullptr);
}

// Without a runtime and without a bootstrapper, the user is told what is
// missing and where it comes from; the shell is installed all the same.
TEST_F(NsisInstallerTest, WithoutAWebView2RuntimeOrABootstrapperTheUserIsToldAndTheShellIsInstalled) {
    NoWebView2Runtime none;
    JobRun install(L"\"" + installer_.native() + L"\" /P");
    ASSERT_TRUE(install.started());
    HWND box = nullptr;
    std::wstring text;
    ASSERT_TRUE(eventually([&] {
        box = windows_test::find_message_box_of(install.process_id(), &text);
        return box != nullptr;
    })) << "no message box";
    EXPECT_EQ(to_utf8(text),
              "Velmora needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer. Velmora was "
              "installed and starts once the runtime is there: get it from Microsoft at "
              "https://developer.microsoft.com/microsoft-edge/webview2/ (the Evergreen Bootstrapper), or ask your "
              "administrator.");
    PostMessageW(box, WM_COMMAND, IDOK, 0);
    EXPECT_EQ(install.finish(), 0u);
    EXPECT_EQ(program_in(default_dir_ / L"velmora.exe"), "the new shell");
    EXPECT_EQ(entry_text(L"DisplayVersion"), wide(config_.version));

    // With a runtime registered (machine-wide, in the 32-bit view, as the
    // Evergreen runtime is): nothing to say, and a passive run asks nothing.
    HKEY clients = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, NoWebView2Runtime::kClients, 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &clients, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(clients, L"pv", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"120.0.2210.91"),
                   sizeof L"120.0.2210.91");
    RegCloseKey(clients);
    HKEY state = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                              L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}",
                              0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &state, nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(state, L"EBWebView", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"C:\\runtime"), sizeof L"C:\\runtime");
    RegCloseKey(state);
    EXPECT_EQ(run_installer(L"/P"), 0u);
}

TEST_F(NsisInstallerTest, UpdateReplacesTheShellWhereItIsAndStartsItWithItsArgumentsAsGiven) {
    using updater::InstallMode;
    struct Case {
        const char* name;
        InstallMode mode;                    // as the shell's settings would have it
        std::vector<std::string> arguments;  // the shell's own
    };
    const Case cases[] = {
        {"started at login", InstallMode::quiet, {"--autostart"}},
        {"started by the user", InstallMode::quiet, {}},
        // Spaces, quotes and backslashes, and what NSIS's own reading of
        // the command line, which knows no escaped quote, takes for its
        // switches inside them (a "/D=" for the folder, a "/S", a "/NCRC"):
        // all the shell's, not the installer's.
        {"arguments NSIS would misread",
         InstallMode::quiet,
         {"--autostart", "C:\\Program Files\\x y", "say \"hi\" /D=C:\\elsewhere", "/S", "ends with\\", "tab\there",
          "a\" /S b", "a\" /NCRC b", "", "\"", "a\\\"b", "caf\xC3\xA9 \xE2\x82\xAC", "$INSTDIR"}},
        // Passive shows its progress under Wine, and asks nothing.
        {"passive", InstallMode::passive, {"--autostart", "a\" /S b", "x\" /D=C:\\elsewhere y"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remove_installs();
        const fs::path dir = install_old_copy();
        // The command line the shell starts its update with.
        const std::string parameters =
            updater::nsis_command(installer_, {c.mode, {}}, c.arguments, ended_process()).parameters;
        JobRun update(L"\"" + installer_.native() + L"\" " + wide(parameters));
        ASSERT_EQ(update.finish(), 0u) << parameters;
        // Passive: its progress, also when an argument of the shell holds
        // what NSIS reads as its "/S"; silent: no window at all.
        EXPECT_EQ(update.showed_window(), c.mode == InstallMode::passive);

        EXPECT_EQ(program_in(dir / L"velmora.exe"), "the new shell");
        EXPECT_EQ(entries(dir), (std::set<std::wstring>{L"uninstall.exe", L"velmora.exe"}));
        // Where the installed copy was, nowhere else.
        EXPECT_EQ(entry_text(L"InstallLocation"), dir.native());
        EXPECT_FALSE(fs::exists(default_dir_));

        const auto started = started_with();
        ASSERT_TRUE(started) << "the shell was not started again";
        const auto args_at = parameters.find("/ARGS");
        const std::string given = parameters.substr(std::min(parameters.size(), args_at + 6));
        EXPECT_EQ(*started, given);
        EXPECT_EQ(split_arguments(*started), c.arguments);
        EXPECT_TRUE(fs::equivalent(started_program_, dir / L"velmora.exe")) << to_utf8(started_program_.native());
    }
}

TEST_F(NsisInstallerTest, UpdateWithoutRStartsNothing) {
    const fs::path dir = install_old_copy();
    ASSERT_EQ(run_installer(L"/S /UPDATE /ARGS --autostart"), 0u);
    EXPECT_EQ(program_in(dir / L"velmora.exe"), "the new shell");
    EXPECT_FALSE(started_with());
}

TEST_F(NsisInstallerTest, UpdateWaitsUntilTheOldShellHasLetGoOfItsFile) {
    const fs::path dir = install_old_copy();
    const fs::path exe = dir / L"velmora.exe";
    OldShell old(exe, old_shell_record_);
    ASSERT_TRUE(old.running());
    // While it runs, its file cannot be written.
    ASSERT_FALSE(writable(exe));

    // The shortcut, saved with its identity, is the last thing the
    // installer makes before it looks at the old shell's file: from then on
    // it meets the file held, and a single look would end with 2 (as the
    // next test shows).
    const fs::path links = files_.path() / L"shell links.txt";
    ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_SHELL_LINK_RECORD", links.c_str()));
    ShellLinkStandIn stand_in(here_ / L"velmora_shell_link_recorder.dll");
    ASSERT_TRUE(stand_in.registered()) << "the shell link class could not be pointed at the stand-in";
    JobRun update(L"\"" + installer_.native() + L"\" /S /UPDATE /R /ARGS --autostart");
    ASSERT_TRUE(update.started());
    ASSERT_TRUE(eventually([&] { return properties_saved(links, shortcut_.filename()).has_value(); }))
        << "the installer never made its shortcut";
    EXPECT_TRUE(fs::exists(dir / L"velmora.exe.new")) << "nothing was staged";
    EXPECT_EQ(program_in(exe), "the old shell");
    old.end();

    EXPECT_EQ(update.finish(), 0u);
    EXPECT_EQ(program_in(exe), "the new shell");
    EXPECT_EQ(entries(dir), (std::set<std::wstring>{L"uninstall.exe", L"velmora.exe"}));
    EXPECT_EQ(started_with(), "--autostart");
}

// Fault pinned: the update waited a fixed 10 s for the old shell's file and
// then gave up with exit code 2, starting nothing, so a shell slower than
// that to end (a web view slow to close) was left ending and none started.
// Now it waits for the old shell's process, named on its command line.
TEST_F(NsisInstallerTest, AnUpdateWaitsForTheOldShellsProcessHoweverLongItTakesToEnd) {
    const fs::path dir = install_old_copy();
    const fs::path exe = dir / L"velmora.exe";
    OldShell old(exe, old_shell_record_);
    ASSERT_TRUE(old.running());

    // The shortcut is the last thing the installer makes before it waits
    // (see UpdateWaitsUntilTheOldShellHasLetGoOfItsFile).
    const fs::path links = files_.path() / L"shell links.txt";
    ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_SHELL_LINK_RECORD", links.c_str()));
    ShellLinkStandIn stand_in(here_ / L"velmora_shell_link_recorder.dll");
    ASSERT_TRUE(stand_in.registered()) << "the shell link class could not be pointed at the stand-in";
    JobRun update(update_command(updater::InstallMode::quiet, {"--autostart"}, old.id()));
    ASSERT_TRUE(update.started());
    ASSERT_TRUE(eventually([&] { return properties_saved(links, shortcut_.filename()).has_value(); }))
        << "the installer never made its shortcut";
    // Longer than the wait for the file alone would last.
    Sleep(12'000);
    EXPECT_TRUE(update.running()) << "the installer did not wait for the old shell";
    EXPECT_EQ(program_in(exe), "the old shell");
    old.end();

    EXPECT_EQ(update.finish(), 0u);
    EXPECT_EQ(program_in(exe), "the new shell");
    EXPECT_EQ(started_with(), "--autostart");
}

// Fault pinned: the update opened the old shell's process only when it came
// to wait for it, once its files and its shortcut were made. A shell that had
// ended by then could have passed its id on to another process, which the
// update then waited 60 s for, gave up on and started nothing. Now the
// installer holds the process from its start, so the id stays the old
// shell's for as long as the installer runs.
TEST_F(NsisInstallerTest, AnUpdateHoldsTheOldShellsProcessFromItsStart) {
    const fs::path dir = install_old_copy();
    const fs::path exe = dir / L"velmora.exe";
    OldShell old(exe, old_shell_record_);
    ASSERT_TRUE(old.running());
    const DWORD id = old.id();

    // The installer is held in the save of its shortcut, before its wait.
    const fs::path links = files_.path() / L"shell links.txt";
    ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_SHELL_LINK_RECORD", links.c_str()));
    const std::string hold_name = unique_name("velmora-shortcut-hold");
    OwnedHandle hold(CreateEventA(nullptr, TRUE, FALSE, hold_name.c_str()), &CloseHandle);
    ASSERT_TRUE(hold);
    ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_SHELL_LINK_HOLD", wide(hold_name).c_str()));
    ShellLinkStandIn stand_in(here_ / L"velmora_shell_link_recorder.dll");
    ASSERT_TRUE(stand_in.registered()) << "the shell link class could not be pointed at the stand-in";
    JobRun update(update_command(updater::InstallMode::quiet, {"--autostart"}, id));
    ASSERT_TRUE(update.started());
    ASSERT_TRUE(eventually([&] { return properties_saved(links, shortcut_.filename()).has_value(); }))
        << "the installer never made its shortcut";

    // The old shell ends, and this test lets go of its process; so does a
    // process that ends right after it and that nobody holds. Once the system
    // has forgotten that one, the old shell's id still names the old shell,
    // the installer's handle keeping it.
    old.end();
    ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_RECORDER_OUT", nullptr));
    OwnedHandle unheld(start_process(here_ / L"velmora_param_recorder.exe", L""), &CloseHandle);
    ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_RECORDER_OUT", started_.c_str()));
    ASSERT_TRUE(unheld && WaitForSingleObject(unheld.get(), kBoundMs) == WAIT_OBJECT_0);
    const DWORD unheld_id = GetProcessId(unheld.get());
    unheld.reset();
    ASSERT_TRUE(eventually([&] {
        OwnedHandle again(OpenProcess(SYNCHRONIZE, FALSE, unheld_id), &CloseHandle);
        return !again;
    })) << "a process nobody holds is still known by its id";
    OwnedHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id), &CloseHandle);
    ASSERT_TRUE(process) << "nothing holds the old shell's process: its id is free for another one";
    EXPECT_EQ(WaitForSingleObject(process.get(), 0), WAIT_OBJECT_0) << "the id names a process that runs";
    DWORD code = 99;
    EXPECT_TRUE(GetExitCodeProcess(process.get(), &code));
    EXPECT_EQ(code, 0u) << "the id names another process than the old shell";

    SetEvent(hold.get());
    EXPECT_EQ(update.finish(), 0u);
    EXPECT_EQ(program_in(exe), "the new shell");
    EXPECT_EQ(started_with(), "--autostart");
}

// Fault pinned: an update with /R armed its restart before it waited for the
// old shell, so a step that failed in between started the old copy while the
// old shell still ran: the copy handed its launch over to the ending shell
// and ended, and then the old shell ended too, leaving none. Now a failure
// before the wait waits for the old shell's end (its process, then its file)
// and then starts the copy that stays installed, which becomes the one shell.
TEST_F(NsisInstallerTest, AnUpdateThatFailsBeforeTheOldShellHasEndedStartsTheOldCopyOnceItHas) {
    // Steps before the wait made to fail: a folder where the new shell or
    // the new uninstaller goes, or the shortcut's identity refused.
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path& dir)> blocked;  // empty: the identity is refused
    };
    const Case cases[] = {
        {"the new shell cannot be written", [](const fs::path& dir) { return dir / L"velmora.exe.new"; }},
        {"the new uninstaller cannot be written", [](const fs::path& dir) { return dir / L"uninstall.exe.new"; }},
        {"the shortcut's identity is refused", {}},
    };
    // The shell ends this long, at most, after it has started its installer
    // (app/windows_updates.hpp): a copy started meanwhile reaches it first.
    constexpr DWORD kOldShellEndsWithinMs = 5'000;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remove_installs();
        std::error_code ec;
        fs::remove(old_shell_record_, ec);
        const fs::path dir = install_old_copy();
        const fs::path exe = dir / L"velmora.exe";
        std::optional<fs::path> blocked;
        if (c.blocked) {
            blocked = c.blocked(dir);
            ASSERT_TRUE(fs::create_directory(*blocked));
        }
        OldShell old(exe, old_shell_record_);
        ASSERT_TRUE(eventually([&] { return shell_record(old_shell_record_).size() == 1; }))
            << "the old shell never took the instance";
        ASSERT_TRUE(shell_record(old_shell_record_)[0].starts_with("shell "));
        // The copy the installer starts ends when the test says so.
        const std::string copy_end = unique_name("velmora-copy-end");
        OwnedHandle copy_ends(CreateEventA(nullptr, TRUE, FALSE, copy_end.c_str()), &CloseHandle);
        ASSERT_TRUE(copy_ends);
        ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_OLD_SHELL_END", wide(copy_end).c_str()));

        std::optional<DWORD> code;
        {
            const fs::path links = files_.path() / L"shell links.txt";
            ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_SHELL_LINK_RECORD", links.c_str()));
            ShellLinkStandIn stand_in(here_ / L"velmora_shell_link_recorder.dll");
            ASSERT_TRUE(stand_in.registered()) << "the shell link class could not be pointed at the stand-in";
            if (!c.blocked) SetEnvironmentVariableW(L"VELMORA_SHELL_LINK_REFUSE_COMMIT", L"1");
            JobRun update(update_command(updater::InstallMode::quiet, {"--autostart"}, old.id()));
            ASSERT_TRUE(update.started());
            for (DWORD waited = 0; waited < kOldShellEndsWithinMs && shell_record(old_shell_record_).size() == 1;
                 waited += 50)
                Sleep(50);
            old.end();
            // The copy the installer started: the shell now, or handed over
            // to the one that ended.
            EXPECT_TRUE(eventually([&] { return shell_record(old_shell_record_).size() >= 2; }))
                << "the old copy was not started";
            const auto lines = shell_record(old_shell_record_);
            if (lines.size() >= 2) {
                EXPECT_TRUE(lines[1].starts_with("shell ")) << lines[1] << ": no shell is left";
                EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                        [](const std::string& line) {
                                            return line.starts_with("shell ") && still_runs(line);
                                        }),
                          1);
            }
            SetEvent(copy_ends.get());
            code = update.finish();
            SetEnvironmentVariableW(L"VELMORA_SHELL_LINK_REFUSE_COMMIT", nullptr);
        }
        EXPECT_EQ(code, 2u);
        EXPECT_EQ(program_in(exe), "the old shell");
        std::set<std::wstring> left{L"uninstall.exe", L"velmora.exe"};
        if (blocked) left.insert(blocked->filename().native());
        EXPECT_EQ(entries(dir), left);
        fs::remove_all(dir, ec);
    }
}

// Where the Windows Installer package has installed the shell for all users
// (its InstallLocation under the machine's key), an update of this user's
// copy stops; with /R it starts that copy again for the user, but only once
// the shell that asked has gone: a copy started while it still runs hands
// its launch over to the ending shell and ends, and no shell is left.
TEST_F(NsisInstallerTest, BesideAMachineInstallAnUpdateStopsAndStartsTheUsersCopyOnceTheOldShellHasGone) {
    // Installed before the machine's copy is there: beside it, the
    // installer installs nothing.
    const fs::path dir = install_old_copy();
    const fs::path exe = dir / L"velmora.exe";
    const std::wstring machine_key = L"Software\\" + wide(config_.publisher) + L"\\" + product_;
    struct MachineInstall {
        std::wstring key;
        ~MachineInstall() { RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_64KEY, 0); }
    } machine{machine_key};
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, machine_key.c_str(), 0, nullptr, 0,
                              KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::wstring location = L"C:\\Program Files\\" + product_ + L"\\";
    RegSetValueExW(key, L"InstallLocation", 0, REG_SZ, reinterpret_cast<const BYTE*>(location.c_str()),
                   static_cast<DWORD>((location.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);

    OldShell old(exe, old_shell_record_);
    ASSERT_TRUE(eventually([&] { return shell_record(old_shell_record_).size() == 1; }))
        << "the old shell never took the instance";
    // The copy the installer starts ends when the test says so.
    const std::string copy_end = unique_name("velmora-copy-end");
    OwnedHandle copy_ends(CreateEventA(nullptr, TRUE, FALSE, copy_end.c_str()), &CloseHandle);
    ASSERT_TRUE(copy_ends);
    ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_OLD_SHELL_END", wide(copy_end).c_str()));

    JobRun update(update_command(updater::InstallMode::quiet, {"--autostart"}, old.id()));
    ASSERT_TRUE(update.started());
    // The shell ends this long, at most, after it has started its installer
    // (app/windows_updates.hpp); a copy started meanwhile reaches it first.
    for (DWORD waited = 0; waited < 5'000 && shell_record(old_shell_record_).size() == 1; waited += 50) Sleep(50);
    old.end();
    EXPECT_TRUE(eventually([&] { return shell_record(old_shell_record_).size() >= 2; }))
        << "the user's copy was not started again";
    const auto lines = shell_record(old_shell_record_);
    if (lines.size() >= 2) {
        EXPECT_TRUE(lines[1].starts_with("shell ")) << lines[1] << ": no shell is left";
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.starts_with("shell ") && still_runs(line); }),
                  1);
    }
    SetEvent(copy_ends.get());
    EXPECT_EQ(update.finish(), 2u);
    // Nothing of the user's copy changed.
    EXPECT_EQ(program_in(exe), "the old shell");
    EXPECT_EQ(entries(dir), (std::set<std::wstring>{L"uninstall.exe", L"velmora.exe"}));
    EXPECT_EQ(entry_text(L"InstallLocation"), dir.native());
}

TEST_F(NsisInstallerTest, AShellThatKeepsRunningIsNeitherReplacedNorRemoved) {
    const fs::path dir = install_old_copy();
    const fs::path exe = dir / L"velmora.exe";
    OldShell old(exe, old_shell_record_);
    ASSERT_TRUE(old.running());

    // The update waits its while, gives up and says so; the old copy stays
    // as it was, and nothing is started.
    EXPECT_EQ(run_installer(L"/S /UPDATE /R /ARGS --autostart"), 2u);
    EXPECT_EQ(program_in(exe), "the old shell");
    EXPECT_EQ(entries(dir), (std::set<std::wstring>{L"uninstall.exe", L"velmora.exe"}));
    EXPECT_FALSE(started_with());

    // The uninstaller, run in place (_?=) so that its own exit code is the
    // answer, removes nothing while the shell runs.
    JobRun uninstall(L"\"" + (dir / L"uninstall.exe").native() + L"\" /S _?=" + dir.native());
    EXPECT_EQ(uninstall.finish(), 2u);
    EXPECT_EQ(entries(dir), (std::set<std::wstring>{L"uninstall.exe", L"velmora.exe"}));
    EXPECT_EQ(entry_text(L"InstallLocation"), dir.native());
    EXPECT_TRUE(fs::exists(shortcut_));
}

TEST_F(NsisInstallerTest, AnUpdateWithRestartThatFailsLeavesTheOldCopyAndStartsIt) {
    // Steps made to fail by a folder where they would put a file: writing
    // the new shell (before the wait), the swap of the shell, the swap of the
    // uninstaller (the shell already swapped), the shortcut copied into the
    // Start menu (the entry already written).
    struct Case {
        const char* name;
        std::function<fs::path(const fs::path& dir)> blocked;
    };
    const Case cases[] = {
        {"the new shell cannot be written", [](const fs::path& dir) { return dir / L"velmora.exe.new"; }},
        {"the shell cannot be swapped", [](const fs::path& dir) { return dir / L"velmora.exe.old"; }},
        {"the uninstaller cannot be swapped", [](const fs::path& dir) { return dir / L"uninstall.exe.old"; }},
        {"the shortcut cannot be copied", [&](const fs::path&) { return shortcut_; }},
    };
    const std::vector<std::string> arguments{"--autostart", "C:\\Program Files\\x y"};
    const std::string parameters =
        updater::nsis_command(installer_, {updater::InstallMode::quiet, {}}, arguments, ended_process()).parameters;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remove_installs();
        const fs::path dir = install_old_copy(&old_recorder_bytes_);
        const fs::path exe = dir / L"velmora.exe";
        // The entry as the old version wrote it.
        const std::wstring old_version = L"0.9.0";
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, uninstall_key_.c_str(), L"DisplayVersion", REG_SZ,
                                  old_version.c_str(), static_cast<DWORD>((old_version.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        // The old version's shortcut, told apart from the one this install
        // makes.
        const std::string old_shortcut = "the old version's shortcut";
        write_file(shortcut_, old_shortcut);
        const fs::path blocked = c.blocked(dir);
        fs::remove(blocked);
        ASSERT_TRUE(fs::create_directory(blocked));

        JobRun update(L"\"" + installer_.native() + L"\" " + wide(parameters));
        EXPECT_EQ(update.finish(), 2u) << parameters;

        EXPECT_EQ(program_in(exe), "the old recorder");
        std::set<std::wstring> left{L"uninstall.exe", L"velmora.exe"};
        if (blocked.parent_path() == dir) left.insert(blocked.filename().native());
        EXPECT_EQ(entries(dir), left);
        EXPECT_EQ(entry_text(L"DisplayVersion"), old_version);
        EXPECT_EQ(entry_text(L"InstallLocation"), dir.native());
        if (blocked != shortcut_) {
            EXPECT_EQ(read_file(shortcut_), old_shortcut);
        }
        // The old copy, started with the shell's arguments as the new one
        // would have been.
        const auto started = started_with();
        ASSERT_TRUE(started) << "no shell was started again";
        EXPECT_EQ(split_arguments(*started), arguments);
        EXPECT_TRUE(fs::equivalent(started_program_, exe)) << to_utf8(started_program_.native());

        std::error_code ec;
        fs::remove_all(dir, ec);
    }
}

TEST_F(NsisInstallerTest, AShortcutThatFailsLeavesTheStartMenuAndTheEntryAsTheyWere) {
    // The shortcut's identity refused (made before the wait), or its copy
    // into the Start menu (the last step) blocked by a folder in its place;
    // on a fresh install and on an update.
    struct Case {
        const char* name;
        bool update;
        bool refuse_identity;  // else the Start menu's shortcut is a folder
    };
    const Case cases[] = {
        {"fresh install, identity refused", false, true},
        {"fresh install, shortcut blocked", false, false},
        {"update, identity refused", true, true},
    };
    const fs::path links = files_.path() / L"shell links.txt";
    ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_SHELL_LINK_RECORD", links.c_str()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remove_installs();
        const fs::path dir = c.update ? install_old_copy() : copies_.path() / L"Programs" / product_;
        const std::string old_shortcut = "the old version's shortcut";
        if (c.update) write_file(shortcut_, old_shortcut);
        const std::wstring old_location = c.update ? entry_text(L"InstallLocation") : std::wstring();
        if (!c.refuse_identity) {
            ASSERT_TRUE(fs::create_directory(shortcut_));
        }
        std::optional<DWORD> code;
        {
            ShellLinkStandIn stand_in(here_ / L"velmora_shell_link_recorder.dll");
            ASSERT_TRUE(stand_in.registered()) << "the shell link class could not be pointed at the stand-in";
            if (c.refuse_identity) SetEnvironmentVariableW(L"VELMORA_SHELL_LINK_REFUSE_COMMIT", L"1");
            code = run_installer((c.update ? L"/S /UPDATE /D=" : L"/S /R /D=") + dir.native());
            SetEnvironmentVariableW(L"VELMORA_SHELL_LINK_REFUSE_COMMIT", nullptr);
        }
        EXPECT_EQ(code, 2u);
        EXPECT_FALSE(started_with());
        if (c.update) {
            EXPECT_EQ(program_in(dir / L"velmora.exe"), "the old shell");
            EXPECT_EQ(entries(dir), (std::set<std::wstring>{L"uninstall.exe", L"velmora.exe"}));
            EXPECT_EQ(read_file(shortcut_), old_shortcut);
            EXPECT_EQ(entry_text(L"InstallLocation"), old_location);
        } else {
            EXPECT_TRUE(entries(dir).empty());
            EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, uninstall_key_));
            if (c.refuse_identity) {
                EXPECT_FALSE(fs::exists(shortcut_));
            } else {
                EXPECT_TRUE(fs::is_directory(shortcut_)) << "something was written in its place";
            }
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
}

TEST_F(NsisInstallerTest, ABadCommandLineChangesNothing) {
    const fs::path dir = install_old_copy();
    const std::wstring cases[] = {
        L"/S /UPDATE /BOGUS /R /ARGS --autostart",
        // Switches are exact: lower case is not one.
        L"/S /update /R /ARGS --autostart",
        L"/S \"/R\" /ARGS",
        // A process id is a decimal number, nothing else.
        L"/S /UPDATE /PID= /R /ARGS --autostart",
        L"/S /UPDATE /PID=12x /R /ARGS --autostart",
        L"/S /UPDATE /PID=-4 /R /ARGS --autostart",
        // Longer than NSIS can hold: the arguments would arrive cut short.
        L"/S /UPDATE /R /ARGS --autostart " + std::wstring(1100, L'x'),
    };
    for (const auto& parameters : cases) {
        SCOPED_TRACE(to_utf8(parameters.substr(0, 60)));
        EXPECT_EQ(run_installer(parameters), 2u);
        EXPECT_EQ(program_in(dir / L"velmora.exe"), "the old shell");
        EXPECT_EQ(entries(dir), (std::set<std::wstring>{L"uninstall.exe", L"velmora.exe"}));
        EXPECT_FALSE(started_with());
    }
}

TEST_F(NsisInstallerTest, UninstallerRemovesWhatTheInstallerMadeAndLeavesTheUsersData) {
    const std::wstring run_key = wide(std::string(autostart::kRunKey));
    const std::wstring approved_key = wide(std::string(autostart::kStartupApprovedKey));
    const bool had_approved_key = key_exists(HKEY_CURRENT_USER, approved_key);
    struct Case {
        const char* name;
        bool in_the_default_folder;  // else in one whose path holds a space
        bool started_at_login;       // "Start with Windows" of this copy, else of one elsewhere
    };
    const Case cases[] = {
        {"this copy starts at login", true, true},
        {"this copy, with a space in its path, starts at login", false, true},
        {"another copy starts at login", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remove_installs();
        const fs::path dir = c.in_the_default_folder ? default_dir_ : copies_.path() / L"Programs" / product_;
        ASSERT_EQ(run_installer(c.in_the_default_folder ? L"/S" : L"/S /D=" + dir.native()), 0u);
        const fs::path exe = dir / L"velmora.exe";
        ASSERT_TRUE(fs::exists(exe));

        // What the shell made while it ran: data in both app-data folders,
        // and "Start with Windows" (the program quoted when its path holds
        // a space).
        const std::wstring marker = wide(unique_name("installer-test-data"));
        const fs::path roaming = known_folder(FOLDERID_RoamingAppData) / wide(config_.identifier) / marker;
        const fs::path local = known_folder(FOLDERID_LocalAppData) / wide(config_.identifier) / L"EBWebView" / marker;
        for (const auto& data : {roaming, local}) {
            fs::create_directories(data.parent_path());
            write_file(data, "1");
        }
        const std::wstring program = c.started_at_login ? exe.native() : L"C:\\Other Place\\velmora.exe";
        const std::wstring quoted = program.find(L' ') == std::wstring::npos ? program : L"\"" + program + L"\"";
        const std::wstring run_value = quoted + L" --autostart";
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, run_key.c_str(), product_.c_str(), REG_SZ, run_value.c_str(),
                                  static_cast<DWORD>((run_value.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
        const BYTE approved[12] = {0x02};
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, approved_key.c_str(), product_.c_str(), REG_BINARY, approved,
                                  sizeof approved),
                  ERROR_SUCCESS);

        // As Windows runs it: the command the entry gives. The uninstaller
        // hands over to a copy of itself in the temporary folder and ends
        // with 0 whatever that copy does (its own exit code is read with
        // _?= in AShellThatKeepsRunningIsNeitherReplacedNorRemoved, which
        // would keep it from removing itself here); the job waits for the
        // copy as well, and what it did is read below.
        const auto quiet = registry_text(HKEY_CURRENT_USER, uninstall_key_, L"QuietUninstallString");
        ASSERT_TRUE(quiet);
        JobRun uninstall(*quiet);
        ASSERT_TRUE(uninstall.finish()) << "the uninstaller did not end";

        EXPECT_FALSE(fs::exists(dir));
        EXPECT_FALSE(fs::exists(shortcut_));
        EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, uninstall_key_));
        EXPECT_EQ(read_file(roaming), "1");
        EXPECT_EQ(read_file(local), "1");
        const bool approval_left = RegGetValueW(HKEY_CURRENT_USER, approved_key.c_str(), product_.c_str(),
                                                RRF_RT_REG_BINARY, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        if (c.started_at_login) {
            EXPECT_EQ(registry_text(HKEY_CURRENT_USER, run_key, product_.c_str()), std::nullopt);
            EXPECT_FALSE(approval_left);
        } else {
            EXPECT_EQ(registry_text(HKEY_CURRENT_USER, run_key, product_.c_str()), run_value);
            EXPECT_TRUE(approval_left);
        }

        std::error_code ec;
        fs::remove(roaming, ec);
        fs::remove(local, ec);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, approved_key.c_str(), product_.c_str());
    }
    if (!had_approved_key) RegDeleteKeyW(HKEY_CURRENT_USER, approved_key.c_str());
}

// The shell's own end of an update, start to end under Wine: the old shell
// (update_end_helper.cpp, installed in the place of the shell) runs the
// shell's update end over a notifier whose service never answers, and
// starts the shell's real installer, signed by install-run.sh, which
// replaces it and starts the new shell (the parameter recorder).
class ShellUpdateEndTest : public NsisInstallerTest {
protected:
    void SetUp() override {
        NsisInstallerTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(GetEnvironmentVariableW(L"VELMORA_UPDATE_PACKAGES", nullptr, 0) > 0)
            << "VELMORA_UPDATE_PACKAGES is not set: the tests run through install-run.sh";
        // The installer's folder goes to a temporary folder of the test's.
        wchar_t saved[MAX_PATH + 1] = {};
        if (GetEnvironmentVariableW(L"TMP", saved, MAX_PATH + 1) > 0) saved_tmp_ = saved;
        ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", temp_.path().c_str()));
    }
    void TearDown() override {
        SetEnvironmentVariableW(L"TMP", saved_tmp_ ? saved_tmp_->c_str() : nullptr);
        SetEnvironmentVariableW(L"VELMORA_UPDATE_END_RECORD", nullptr);
        NsisInstallerTest::TearDown();
    }

    ScratchDir temp_{L"update end temp"};
    std::optional<std::wstring> saved_tmp_;
};

// Fault pinned: the exit clean-up flushed the notifiers without a limit, so
// a notification service that never answered kept the installer from ever
// starting; and once it had started, the shell ended only when its loop
// did, while the installer gave up on it after 10 s: either way no shell
// was left. Now the flush is bounded, the shell ends itself a few seconds
// after the installer started, and the installer waits for its process.
TEST_F(ShellUpdateEndTest, TheUpdateEndsTheOldShellAndStartsTheNewOneWhateverHoldsTheOldOneUp) {
    struct Case {
        const char* name;
        std::vector<std::string> arguments;  // the old shell's own
    };
    const Case cases[] = {
        {"a notification service that never answers", {"--autostart", "a\" /S b"}},
        {"and a loop that never ends", {"--held-loop", "--autostart"}},
    };
    const std::string helper_bytes = read_file(here_ / L"velmora_update_end_helper.exe");
    ASSERT_FALSE(helper_bytes.empty());
    const fs::path cleanup_record = files_.path() / L"clean-ups.txt";
    ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_UPDATE_END_RECORD", cleanup_record.c_str()));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        remove_installs();
        const fs::path dir = install_old_copy(&helper_bytes);
        const fs::path exe = dir / L"velmora.exe";

        std::error_code ec;
        fs::remove(cleanup_record, ec);

        std::wstring line = L"\"" + exe.native() + L"\"";
        for (const auto& argument : c.arguments) line += L" " + wide(updater::nsis_escape(argument));
        JobRun old_shell(line);
        ASSERT_TRUE(old_shell.started());
        // The old shell and everything it started have ended: the installer
        // and the new shell with them.
        EXPECT_EQ(old_shell.finish(), 0u) << "the old shell did not end for its installer";
        // Its exit clean-up ran once, before its installer started: the end
        // through its loop ran no further one.
        EXPECT_EQ(read_file(cleanup_record), "clean-up\n");

        EXPECT_EQ(program_in(exe), "the new shell");
        const auto started = started_with();
        ASSERT_TRUE(started) << "the new shell was not started";
        EXPECT_EQ(split_arguments(*started), c.arguments);
        EXPECT_TRUE(fs::equivalent(started_program_, exe)) << to_utf8(started_program_.native());
    }
}

} // namespace
} // namespace velmora::windows_platform
