// Helpers of the Windows tests: scratch folders, waiting for what another
// thread or process makes, and finding this process's windows.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <windows.h>

namespace velmora::windows_test {

// A name no other test of this run uses ("<prefix>-<pid>-<n>").
std::string unique_name(const std::string& prefix);

// A new folder under the temporary directory, removed with its content when
// this goes. `name` becomes part of the folder's name (spaces allowed).
class ScratchDir {
public:
    explicit ScratchDir(const std::wstring& name);
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Waits, up to a generous bound, for the file to exist and returns its
// bytes; nothing when it never appears. A bound rather than a timing claim:
// it only keeps a broken test from hanging.
std::optional<std::string> wait_for_file(const std::filesystem::path& path);

// Waits, up to the same bound, for a visible top-level window of this
// process with exactly this title (class: any when empty).
HWND wait_for_window(const std::wstring& title, const std::wstring& class_name = L"");

// A message box the process `process` shows: a visible dialog ("#32770")
// with a message text (control 0xFFFF), the one owned by another window
// where there are several (an installer's own window is a dialog too);
// null if none. `text` gets its message.
HWND find_message_box_of(DWORD process, std::wstring* text = nullptr);

// The child control of `parent` with this class and text; null if none.
HWND find_child(HWND parent, const std::wstring& class_name, const std::wstring& text);

// Standard error of this process goes to a file while this lives, so that a
// test can read the diagnostic lines written meanwhile.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;
    // Everything written to standard error so far.
    std::string text() const;

private:
    std::filesystem::path file_;
    int saved_ = -1;
};

// The current user's SID as text ("S-1-5-21-…").
std::wstring current_user_sid();
// A SID as text; "(unreadable SID)" when it cannot be written.
std::wstring sid_text(PSID sid);

// Where the shortcut `link` points, read by the system's own shell link.
std::optional<std::filesystem::path> shortcut_target(const std::filesystem::path& link);

// Whom the access list of `path` grants anything, SYSTEM left out (it may
// do anything anyway; Wine adds it to every list it makes from a file's
// mode).
std::set<std::wstring> granted_to(const std::filesystem::path& path);

// True under Wine, where the tests' prefix is theirs to change. Tests that
// change this user's installation or registrations for good (uninstall
// entries, the WebView2 runtime's registration) run only there.
bool under_wine();

using OwnedHandle = std::unique_ptr<void, decltype(&CloseHandle)>;

// A program started in a job object of its own, so that what it starts is
// waited for as well. Whatever is left of it ends when this goes.
class JobRun {
public:
    explicit JobRun(std::wstring command_line);

    bool started() const { return process_ != nullptr; }
    DWORD process_id() const { return process_ ? GetProcessId(process_.get()) : 0; }
    bool running() const { return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }

    // The program's exit code once it and every process it started have
    // ended; nothing when it was not started or that takes too long. While
    // it runs, notes whether it shows a window.
    std::optional<DWORD> finish();

    // Whether the program had a visible window while finish() waited.
    bool showed_window() const { return showed_window_; }

private:
    OwnedHandle job_{nullptr, &CloseHandle};
    OwnedHandle process_{nullptr, &CloseHandle};
    bool showed_window_ = false;
};

} // namespace velmora::windows_test
