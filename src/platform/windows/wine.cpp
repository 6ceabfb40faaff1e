/*
 * Tells Wine from Windows by an export that Wine's ntdll.dll has, looking once and keeping the
 * answer.
 */
#include "platform/windows/wine.hpp"

#include <windows.h>

namespace velmora::windows_platform {

bool running_on_wine() {
    static const bool wine = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
    }();
    return wine;
}

} // namespace velmora::windows_platform
