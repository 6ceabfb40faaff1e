/*
 * Lets the Windows tests observe what the system really did: who a file is open to, which windows
 * are up, what went to stderr, how a child process ended and where a shortcut points. The waits
 * poll at a fixed interval up to a bound and then return an empty result, so a broken test fails
 * instead of hanging. Window searches pass a local Search struct through the LPARAM of an
 * enumeration callback, which returns FALSE to stop early. A JobRun starts its process when
 * constructed, and finish() then collects the outcome.
 */
#include "support.hpp"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include <aclapi.h>
#include <objbase.h>
#include <sddl.h>
#include <shobjidl.h>

#include "platform/windows/wine.hpp"

namespace velmora::windows_test {
namespace {

constexpr int kPollMs = 20;
// 30,000 / 20 gives 1500 polls, so a wait sleeps for at least 30 s in total before it gives up.
constexpr int kPolls = 30'000 / kPollMs;

// The zeroed buffer makes a failed read come back as an empty string; a title longer than 511
// characters is cut there. For a window of this process the call sends WM_GETTEXT, so a window on
// another thread answers only while that thread handles messages.
std::wstring window_text(HWND window) {
    wchar_t buffer[512] = {};
    GetWindowTextW(window, buffer, static_cast<int>(std::size(buffer)));
    return buffer;
}

std::wstring class_of(HWND window) {
    wchar_t buffer[256] = {};
    GetClassNameW(window, buffer, static_cast<int>(std::size(buffer)));
    return buffer;
}

} // namespace

std::wstring sid_text(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return L"(unreadable SID)";
    // Copied before LocalFree, because the system allocated the text and the caller has to free
    // it.
    std::wstring out(text);
    LocalFree(text);
    return out;
}

std::wstring current_user_sid() {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return L"(no token)";
    // The system writes a TOKEN_USER followed by the SID it points to into this one buffer, hence
    // the alignment. The SID has to be turned into text before the buffer goes out of scope.
    alignas(TOKEN_USER) BYTE buffer[256];
    DWORD size = 0;
    const BOOL read = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size);
    CloseHandle(token);
    return read ? sid_text(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid) : L"(no user)";
}

// Collects the SIDs named in plain allow entries; deny entries and other kinds are skipped, and
// duplicates collapse in the set. If the list can't be read, a marker text is returned, so the
// failure can't pass for an empty list.
std::set<std::wstring> granted_to(const std::filesystem::path& path) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return {L"(unreadable)"};
    std::set<std::wstring> grantees;
    // A missing list grants everyone access, while a list with no entries grants nobody. The first
    // yields this marker, the second an empty set.
    if (!dacl) grantees.insert(L"(no access list: everyone)");
    for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (GetAce(dacl, i, &ace) && static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE)
            grantees.insert(sid_text(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart));
    }
    // The list lies inside the descriptor, so this must come after the last use of dacl.
    LocalFree(descriptor);
    // The SID of the local system account is dropped, so callers compare only the other grantees.
    grantees.erase(L"S-1-5-18");
    return grantees;
}

// The process id separates test processes running at once, the counter separates calls within one:
// in process 1234 the first two calls with "x" give "x-1234-0" and "x-1234-1".
std::string unique_name(const std::string& prefix) {
    static std::atomic<unsigned> counter{0};
    return prefix + "-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(counter.fetch_add(1));
}

ScratchDir::ScratchDir(const std::wstring& name) {
    static std::atomic<unsigned> counter{0};
    path_ = std::filesystem::temp_directory_path() /
            (L"velmora-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(counter.fetch_add(1)) + L"-" + name);
    // Wine reuses process ids from one run to the next: a folder left by an
    // earlier run goes first.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
    // Unlike the removal before it, this throws on failure, so a test never goes on without its
    // folder.
    std::filesystem::create_directories(path_);
}

ScratchDir::~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

// Reads the file as soon as it exists, so a writer must put it in place complete, as by renaming a
// finished file. An empty file gives an empty string; only the time-out gives nothing.
std::optional<std::string> wait_for_file(const std::filesystem::path& path) {
    for (int i = 0; i < kPolls; ++i) {
        std::error_code ec;
        if (std::filesystem::exists(path, ec)) {
            std::ifstream in(path, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        }
        Sleep(kPollMs);
    }
    return std::nullopt;
}

// Finds a visible top-level window of this process by its exact title. An empty class_name accepts
// every class.
HWND wait_for_window(const std::wstring& title, const std::wstring& class_name) {
    struct Search {
        const std::wstring* title;
        const std::wstring* class_name;
        HWND found = nullptr;
    };
    for (int i = 0; i < kPolls; ++i) {
        Search search{&title, &class_name};
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto* s = reinterpret_cast<Search*>(data);
                DWORD process = 0;
                GetWindowThreadProcessId(window, &process);
                if (process != GetCurrentProcessId() || !IsWindowVisible(window)) return TRUE;
                if (window_text(window) != *s->title) return TRUE;
                if (!s->class_name->empty() && class_of(window) != *s->class_name) return TRUE;
                s->found = window;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&search));
        if (search.found) return search.found;
        Sleep(kPollMs);
    }
    return nullptr;
}

// Looks once, without waiting, through descendants at every depth. Class and text must both match
// exactly; here an empty class_name is no wildcard.
HWND find_child(HWND parent, const std::wstring& class_name, const std::wstring& text) {
    struct Search {
        const std::wstring* class_name;
        const std::wstring* text;
        HWND found = nullptr;
    } search{&class_name, &text};
    EnumChildWindows(
        parent,
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            if (class_of(window) != *s->class_name || window_text(window) != *s->text) return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Redirects descriptor 2 itself, so output written below the C++ streams is caught too. Flushing
// first sends text already buffered to the old target instead of the capture.
StderrCapture::StderrCapture() {
    file_ = std::filesystem::temp_directory_path() / ("velmora-stderr-" + unique_name("capture") + ".txt");
    std::fflush(stderr);
    saved_ = _dup(2);
    const int fd = _wopen(file_.c_str(), _O_CREAT | _O_TRUNC | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd >= 0) {
        _dup2(fd, 2);
        // Descriptor 2 now keeps the file open by itself.
        _close(fd);
    }
}

StderrCapture::~StderrCapture() {
    // Flushed while descriptor 2 still leads to the file; pointing it back then closes the file,
    // which has to happen before the removal.
    std::fflush(stderr);
    if (saved_ >= 0) {
        _dup2(saved_, 2);
        _close(saved_);
    }
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
}

std::string StderrCapture::text() const {
    std::fflush(stderr);
    std::ifstream in(file_, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace velmora::windows_test

namespace velmora::windows_test {
namespace {

// Only keeps a broken test from hanging.
constexpr DWORD kJobBoundMs = 60'000;
constexpr DWORD kJobPollMs = 20;

bool shows_a_window(DWORD process) {
    struct Search {
        DWORD process;
        bool found = false;
    } search{process};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            // Overwritten for each window, but the enumeration stops at the first match, so the
            // last value written is the answer.
            s->found = owner == s->process && IsWindowVisible(window);
            return !s->found;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

} // namespace

bool under_wine() { return windows_platform::running_on_wine(); }

// Picks a visible dialog of the process whose control 0xFFFF has text, and copies that text out if
// asked. An owned dialog beats an unowned one: with unowned A, then owned B and C, A is taken
// first, B replaces it and C changes nothing. The enumeration therefore runs to the end.
HWND find_message_box_of(DWORD process, std::wstring* text) {
    struct Search {
        DWORD process;
        HWND found = nullptr;
        bool owned = false;
    } search{process};
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            auto& s = *reinterpret_cast<Search*>(param);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            wchar_t name[256] = {};
            GetClassNameW(window, name, 256);
            if (owner != s.process || !IsWindowVisible(window) || std::wstring_view(name) != L"#32770") return TRUE;
            HWND message = GetDlgItem(window, 0xFFFF);
            if (!message || GetWindowTextLengthW(message) == 0) return TRUE;
            const bool owned = GetWindow(window, GW_OWNER) != nullptr;
            if (!s.found || (owned && !s.owned)) {
                s.found = window;
                s.owned = owned;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    if (search.found && text) {
        wchar_t buffer[4096] = {};
        GetDlgItemTextW(search.found, 0xFFFF, buffer, 4096);
        *text = buffer;
    }
    return search.found;
}

// On any failure process_ stays empty, which finish() reports as no result. The command line is
// taken by value because CreateProcessW may write into its buffer.
JobRun::JobRun(std::wstring command_line) {
    HANDLE job = CreateJobObjectW(nullptr, nullptr);
    if (!job) return;
    job_.reset(job);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // Closing the last handle to the job ends whatever still runs in it, including processes the
    // child started.
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    // Created suspended so that it joins the job before running any code; otherwise it could start
    // a process outside the job.
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED, nullptr, nullptr,
                        &startup, &info))
        return;
    process_.reset(info.hProcess);
    OwnedHandle thread(info.hThread, &CloseHandle);
    if (!AssignProcessToJobObject(job, info.hProcess)) {
        // The process has never run and would stay suspended for good if it were only let go.
        TerminateProcess(info.hProcess, 99);
        process_.reset();
        return;
    }
    ResumeThread(info.hThread);
}

// Waits in two stages, each bounded by about 60 s: first for the started process, then for the job
// to be empty, since its children may outlive it. The exit code is that of the started process
// alone.
std::optional<DWORD> JobRun::finish() {
    if (!process_) return std::nullopt;
    for (DWORD waited = 0; WaitForSingleObject(process_.get(), kJobPollMs) == WAIT_TIMEOUT; waited += kJobPollMs) {
        // Sampled once per 20 ms poll and kept once true, so a window that has closed again by the
        // end still counts.
        showed_window_ = showed_window_ || shows_a_window(GetProcessId(process_.get()));
        if (waited >= kJobBoundMs) return std::nullopt;
    }
    for (DWORD waited = 0; waited < kJobBoundMs; waited += kJobPollMs) {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
        if (!QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &info, sizeof info, nullptr))
            return std::nullopt;
        if (info.ActiveProcesses == 0) {
            DWORD code = 0;
            GetExitCodeProcess(process_.get(), &code);
            return code;
        }
        Sleep(kJobPollMs);
    }
    return std::nullopt;
}

// Where the shortcut points, read by the system's own shell link.
std::optional<std::filesystem::path> shortcut_target(const std::filesystem::path& link) {
    // Fails if the thread already uses COM in another mode. COM is usable then all the same, so
    // the result only decides whether CoUninitialize is due; S_FALSE counts as success and needs
    // its matching call.
    const HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    std::optional<std::filesystem::path> target;
    IShellLinkW* shell_link = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&shell_link)))) {
        IPersistFile* file = nullptr;
        if (SUCCEEDED(shell_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            wchar_t path[MAX_PATH] = {};
            if (SUCCEEDED(file->Load(link.c_str(), STGM_READ)) &&
                SUCCEEDED(shell_link->GetPath(path, MAX_PATH, nullptr, SLGP_RAWPATH)))
                target = std::filesystem::path(path);
            file->Release();
        }
        // Both interfaces are released before CoUninitialize, which may unload the code behind
        // them.
        shell_link->Release();
    }
    if (SUCCEEDED(init)) CoUninitialize();
    return target;
}

} // namespace velmora::windows_test
