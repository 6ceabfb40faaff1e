// Stands in, in the installer tests, for the shell an update replaces. Run
// from the installed program file, it holds that file as a running shell
// does (Windows lets no one write a running program's file), and it is one
// shell per session through the shell's own single-instance port, named
// after VELMORA_OLD_SHELL_INSTANCE: a copy started while another one holds
// the instance hands its launch over and ends with 0, as a second launch of
// the shell does. The copy that holds the instance pumps its messages until
// the event named by VELMORA_OLD_SHELL_END is set, then lets go of the
// instance and ends with 0. Each copy appends one line to the file named by
// VELMORA_OLD_SHELL_RECORD (when set): "shell <process id>" once it holds
// the instance and takes hand-overs, "handed over <process id>" when it
// handed its launch over. Without VELMORA_OLD_SHELL_END it ends at once
// with 2; it ends by itself after two minutes, so that a broken test leaves
// nothing running.
#include <string>

#include <windows.h>

#include "platform/windows/single_instance.hpp"
#include "platform/windows/text.hpp"

using namespace velmora;
using namespace velmora::windows_platform;

namespace {

constexpr DWORD kGiveUpMs = 120'000;

std::wstring variable(const wchar_t* name) {
    wchar_t value[1024] = {};
    const DWORD size = GetEnvironmentVariableW(name, value, 1024);
    return size > 0 && size < 1024 ? std::wstring(value) : std::wstring();
}

void record(const std::string& what) {
    const std::wstring path = variable(L"VELMORA_OLD_SHELL_RECORD");
    if (path.empty()) return;
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    const std::string line = what + " " + std::to_string(GetCurrentProcessId()) + "\n";
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

} // namespace

int main() {
    const std::wstring end_name = variable(L"VELMORA_OLD_SHELL_END");
    const std::wstring instance_name = variable(L"VELMORA_OLD_SHELL_INSTANCE");
    if (end_name.empty() || instance_name.empty()) return 2;
    HANDLE end = OpenEventW(SYNCHRONIZE, FALSE, end_name.c_str());
    if (!end) return 3;

    Win32SingleInstance instance(to_utf8(instance_name));
    auto role = instance.start(this_launch(), [](const single_instance::HandOver&) {});
    if (!role) return 4;
    if (*role == InstanceRole::Second) {
        record("handed over");
        return 0;
    }
    record("shell");
    const DWORD started = GetTickCount();
    for (;;) {
        const DWORD waited = GetTickCount() - started;
        if (waited >= kGiveUpMs) break;
        const DWORD result = MsgWaitForMultipleObjects(1, &end, FALSE, kGiveUpMs - waited, QS_ALLINPUT);
        if (result != WAIT_OBJECT_0 + 1) break;
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    instance.release();
    CloseHandle(end);
    return 0;
}
