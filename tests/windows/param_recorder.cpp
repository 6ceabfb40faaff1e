// Started by the launcher and opener tests. Writes, as UTF-8, the parameter
// string it received (its command line after the program's own name and the
// one space that separates them), a line feed, and the path the Folders port
// reports for it, to the file named by VELMORA_RECORDER_OUT. The file is
// written under another name and then renamed, so a reader never sees half.
#include <string>

#include <windows.h>

#include "platform/windows/folders.hpp"
#include "platform/windows/text.hpp"

using namespace velmora::windows_platform;

namespace {

// The command line as CreateProcess got it: the program name is quoted when
// it contains spaces, and the parameters follow after one space.
std::wstring parameters_of(const wchar_t* command_line) {
    std::wstring_view line(command_line);
    std::size_t end;
    if (!line.empty() && line.front() == L'"') {
        end = line.find(L'"', 1);
        end = end == std::wstring_view::npos ? line.size() : end + 1;
    } else {
        end = line.find_first_of(L" \t");
        if (end == std::wstring_view::npos) end = line.size();
    }
    line.remove_prefix(end);
    if (!line.empty() && (line.front() == L' ' || line.front() == L'\t')) line.remove_prefix(1);
    return std::wstring(line);
}

bool write_all(const std::wstring& path, const std::string& bytes) {
    const std::wstring partial = path + L".partial";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    return ok && written == bytes.size() && MoveFileExW(partial.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

} // namespace

int main() {
    wchar_t out[32768] = {};
    if (GetEnvironmentVariableW(L"VELMORA_RECORDER_OUT", out, 32768) == 0) return 2;
    auto exe = KnownFolders().executable_path();
    std::string record = to_utf8(parameters_of(GetCommandLineW())) + "\n" +
                         (exe ? to_utf8(exe->native()) : "error: " + exe.error().message);
    return write_all(out, record) ? 0 : 1;
}
