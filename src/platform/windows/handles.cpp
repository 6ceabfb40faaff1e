/*
 * Registers window classes under generated names and releases them through the atom that
 * registration returned; a zero atom means nothing is owned, after a failed registration or a
 * move.
 */
#include "platform/windows/handles.hpp"

#include <atomic>

#include <winhttp.h>

namespace velmora::windows_platform {

HINSTANCE this_module() {
    HMODULE module = nullptr;
    // The address of this function lies in our own module, whether that is
    // the executable or a DLL it was linked into.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&this_module), &module);
    return module;
}

void InternetCloser::operator()(void* handle) const {
    if (handle) WinHttpCloseHandle(handle);
}

WindowClass::WindowClass(const wchar_t* prefix, WNDPROC procedure) {
    static std::atomic<unsigned> counter{0};
    // The counter is shared by all prefixes: in process 4312, "velmora-event-loop" first gives
    // "velmora-event-loop-4312-0", and the next class of any prefix ends in -1.
    name_ = std::wstring(prefix) + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
            std::to_wstring(counter.fetch_add(1));
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = procedure;
    wc.hInstance = this_module();
    wc.lpszClassName = name_.c_str();
    atom_ = RegisterClassExW(&wc);
}

WindowClass::~WindowClass() { reset(); }

WindowClass& WindowClass::operator=(WindowClass&& other) noexcept {
    if (this != &other) {
        reset();
        name_ = std::move(other.name_);
        // Zeroing the source's atom keeps its destructor from unregistering the class taken here.
        atom_ = std::exchange(other.atom_, 0);
    }
    return *this;
}

void WindowClass::reset() {
    // Windows refuses this while a window of the class still exists, so an owner must destroy its
    // windows first.
    if (atom_ != 0) UnregisterClassW(MAKEINTATOM(atom_), this_module());
    atom_ = 0;
}

} // namespace velmora::windows_platform
