// Started by the single-instance tests: one launch of a shell, reduced to the
// single-instance port. Its files go to the folder named by VELMORA_SI_DIR.
//
//   first <id> <count>  claims the instance, creates the hand-over window,
//                       writes "ready", then pumps messages; after <count>
//                       hand-overs it ends with 0.
//   late <id> <count>   as first, but the window comes only 300 ms after a
//                       later launch has set the event "<id>-looking", so
//                       that launch is certain to be looking already.
//   blocked <id>        as first, but never pumps messages again.
//   ending <id>         as first, but once a later launch has set
//                       "<id>-looking" and had 300 ms to find the window and
//                       send to it, lets go of the instance without having
//                       pumped, as a shell whose loop has just returned, and
//                       ends 5 s later (its exit clean-up).
//   mutex-only <id>     claims the instance and never creates the window.
//   second <id> ...     a later launch: sets "<id>-looking" when it exists,
//                       runs the port and ends with 0 when it handed over
//                       (or gave up), 3 when it became the first instance.
//
// Every hand-over is written to "hand-overs.txt" ("cwd=", one "arg=" per
// argument, "end", one per line); the diagnostic log records of a launch
// to "<mode>-log.txt". Files are written under another name and renamed, so
// a reader never sees half of one. Exit codes 2 and above are failures.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <windows.h>

#include "core/diagnostics.hpp"
#include "platform/windows/event_loop.hpp"
#include "platform/windows/single_instance.hpp"
#include "platform/windows/text.hpp"

using namespace velmora;
using namespace velmora::windows_platform;

namespace {

// A helper left behind by a broken test ends by itself.
constexpr DWORD kGiveUpMs = 120'000;

std::wstring folder;

bool write_file(const std::wstring& name, const std::string& bytes) {
    const std::wstring path = folder + L"\\" + name;
    {
        std::ofstream out(std::filesystem::path(path + L".partial"), std::ios::binary | std::ios::trunc);
        out << bytes;
        if (!out.flush()) return false;
    }
    return MoveFileExW((path + L".partial").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
}

std::wstring looking_event(const std::wstring& id) { return id + L"-looking"; }

int run_first(const std::string& mode, const std::string& id, int count) {
    auto loop = Win32EventLoop::create();
    if (!loop) return 2;
    Win32SingleInstance instance(id);
    std::string received;
    int left = count;
    auto record = [&](const single_instance::HandOver& hand_over) {
        received += "cwd=" + hand_over.working_dir + "\n";
        for (const auto& argument : hand_over.arguments) received += "arg=" + argument + "\n";
        received += "end\n";
        write_file(L"hand-overs.txt", received);
        if (--left == 0) (*loop)->request_exit(0);
    };

    auto role = instance.claim();
    if (!role) return 2;
    if (*role != InstanceRole::First) return 3;
    // Waits until a later launch is looking, then 300 ms more.
    auto wait_for_looking = [](HANDLE looking) {
        const DWORD waited = WaitForSingleObject(looking, kGiveUpMs);
        CloseHandle(looking);
        if (waited != WAIT_OBJECT_0) return false;
        Sleep(300);
        return true;
    };
    HANDLE looking = nullptr;
    if (mode == "late" || mode == "ending") {
        looking = CreateEventW(nullptr, TRUE, FALSE, looking_event(to_wide(id).value()).c_str());
        if (!looking) return 2;
    }
    if (mode == "late") {
        if (!write_file(L"ready", "")) return 2;
        if (!wait_for_looking(looking)) return 4;
    }
    if (mode != "mutex-only" && !instance.listen(record)) return 2;
    if (mode != "late" && !write_file(L"ready", "")) return 2;
    if (mode == "ending") {
        if (!wait_for_looking(looking)) return 4;
        instance.release();
        Sleep(5000);
        return 0;
    }
    if (mode == "blocked" || mode == "mutex-only") {
        Sleep(kGiveUpMs);
        return 4;
    }
    SetTimer(nullptr, 0, kGiveUpMs, [](HWND, UINT, UINT_PTR, DWORD) { ExitProcess(4); });
    return (*loop)->run();
}

int run_second(const std::string& id) {
    std::string log;
    set_log_receiver([&](LogLevel, std::string_view text) { log += std::string(text) + "\n"; });
    if (HANDLE looking = OpenEventW(EVENT_MODIFY_STATE, FALSE, looking_event(to_wide(id).value()).c_str())) {
        SetEvent(looking);
        CloseHandle(looking);
    }
    Win32SingleInstance instance(id);
    auto role = instance.start(this_launch(), [](const single_instance::HandOver&) {});
    set_log_receiver({});
    if (!role) return 2;
    if (!write_file(L"second-log.txt", log)) return 2;
    return *role == InstanceRole::Second ? 0 : 3;
}

} // namespace

int main(int argc, char** argv) {
    wchar_t dir[MAX_PATH] = {};
    if (argc < 3 || GetEnvironmentVariableW(L"VELMORA_SI_DIR", dir, MAX_PATH) == 0) return 2;
    folder = dir;
    const std::string mode = argv[1];
    const std::string id = argv[2];
    if (mode == "second") return run_second(id);
    const int count = argc > 3 ? std::atoi(argv[3]) : 1;
    return run_first(mode, id, count);
}
