// Stands in, in the installer tests, for Microsoft's Evergreen WebView2
// bootstrapper (MicrosoftEdgeWebview2Setup.exe) that a build embeds in the
// NSIS installer: run unelevated, the real one installs the runtime for the
// user and registers it under HKCU. This one registers the runtime folder
// named by VELMORA_STANDIN_RUNTIME_FOLDER the way the runtime registers
// itself (a version under Clients, the folder under ClientState) and writes
// its command line (after the program) to the file named by
// VELMORA_BOOTSTRAPPER_OUT. Exit code 0, or 1 when it could do neither.
#include <fstream>
#include <string>

#include <windows.h>

#include "platform/windows/text.hpp"

namespace {

constexpr wchar_t kClients[] = L"Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr wchar_t kClientState[] =
    L"Software\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

std::wstring variable(const wchar_t* name) {
    wchar_t value[32768] = {};
    return GetEnvironmentVariableW(name, value, 32768) ? value : L"";
}

bool set(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
    return RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_SZ, value.c_str(),
                           static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

} // namespace

int main() {
    const std::wstring out = variable(L"VELMORA_BOOTSTRAPPER_OUT");
    const std::wstring folder = variable(L"VELMORA_STANDIN_RUNTIME_FOLDER");
    if (out.empty() || folder.empty()) return 1;
    // The parameters: past the program's name (quoted, or up to a blank).
    std::wstring_view line(GetCommandLineW());
    std::size_t end = line.front() == L'"' ? line.find(L'"', 1) + 1 : line.find(L' ');
    line.remove_prefix(std::min(end, line.size()));
    if (!line.empty() && line.front() == L' ') line.remove_prefix(1);
    std::ofstream(out.c_str(), std::ios::binary) << velmora::windows_platform::to_utf8(line);
    return set(kClients, L"pv", L"120.0.2210.91") && set(kClientState, L"EBWebView", folder) ? 0 : 1;
}
