// Owning handles for the Win32 objects the Windows backend creates, so that
// no early return leaks one. Each wrapper frees its object with the call the
// object's documentation names.
#pragma once

#include <memory>
#include <string>
#include <type_traits>
#include <utility>

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

namespace velmora::windows_platform {

struct WindowDestroyer {
    void operator()(HWND window) const {
        if (window) DestroyWindow(window);
    }
};
using UniqueWindow = std::unique_ptr<std::remove_pointer_t<HWND>, WindowDestroyer>;

struct MenuDestroyer {
    void operator()(HMENU menu) const {
        if (menu) DestroyMenu(menu);
    }
};
using UniqueMenu = std::unique_ptr<std::remove_pointer_t<HMENU>, MenuDestroyer>;

struct IconDestroyer {
    void operator()(HICON icon) const {
        if (icon) DestroyIcon(icon);
    }
};
using UniqueIcon = std::unique_ptr<std::remove_pointer_t<HICON>, IconDestroyer>;

// A kernel object (a token, a mutex): closed with CloseHandle.
struct HandleCloser {
    void operator()(HANDLE handle) const {
        if (handle) CloseHandle(handle);
    }
};
using UniqueHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, HandleCloser>;

// Memory that a shell or COM call allocated for its caller.
struct CoTaskMemFreer {
    void operator()(void* memory) const { CoTaskMemFree(memory); }
};
template <typename T>
using CoTaskMemPtr = std::unique_ptr<T, CoTaskMemFreer>;

// Memory a Win32 call allocated for its caller with LocalAlloc.
struct LocalFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};
template <typename T>
using LocalPtr = std::unique_ptr<T, LocalFreer>;

// A COM object this code holds one reference to.
struct ComReleaser {
    void operator()(IUnknown* object) const {
        if (object) object->Release();
    }
};
template <typename T>
using ComPtr = std::unique_ptr<T, ComReleaser>;

// A string a COM call allocated with SysAllocString.
struct BstrFreer {
    void operator()(BSTR text) const { SysFreeString(text); }
};
using UniqueBstr = std::unique_ptr<OLECHAR, BstrFreer>;

// A WinHTTP session, connection or request (HINTERNET). The closer lives in
// handles.cpp so that this header does not bring <winhttp.h> to every file.
struct InternetCloser {
    void operator()(void* handle) const;
};
using UniqueInternet = std::unique_ptr<void, InternetCloser>;

// A window class of this module, unregistered when it goes. Every owner gets
// a class name of its own, so that two instances (tests make many) never
// share or outlive each other's class.
class WindowClass {
public:
    WindowClass() = default;
    // Registers a class named `prefix` plus a number unique in the process.
    // Check valid() afterwards; GetLastError() tells why it is not.
    WindowClass(const wchar_t* prefix, WNDPROC procedure);
    ~WindowClass();
    WindowClass(WindowClass&& other) noexcept
        : name_(std::move(other.name_)), atom_(std::exchange(other.atom_, 0)) {}
    WindowClass& operator=(WindowClass&& other) noexcept;
    WindowClass(const WindowClass&) = delete;
    WindowClass& operator=(const WindowClass&) = delete;

    bool valid() const { return atom_ != 0; }
    const wchar_t* name() const { return name_.c_str(); }

private:
    void reset();

    std::wstring name_;
    ATOM atom_ = 0;
};

// The module (executable or DLL) this code was linked into, whose instance a
// window class of ours belongs to.
HINSTANCE this_module();

} // namespace velmora::windows_platform
