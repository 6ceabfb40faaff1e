// The WinRT toast and XML DOM interfaces the toast notifier calls, declared
// here because mingw-w64 10's headers have none of them. Only what the
// notifier uses: each interface lists its vtable slots in order from slot 6
// (after IInspectable's six) up to the last one called, under the ABI names
// (one name per slot, never an overload). Types the notifier never calls
// into (IXmlDocument, IToastNotification) are declared for their IID and as
// the typed pointers the calls take.
//
// Slot numbers and IIDs are checked by tests/windows/toast_notifier_test.cpp.
#pragma once

#include <windows.h>
#include <hstring.h>
#include <inspectable.h>

namespace velmora::windows_platform::toast_abi {

inline constexpr wchar_t kXmlDocumentClass[] = L"Windows.Data.Xml.Dom.XmlDocument";
inline constexpr wchar_t kToastNotificationClass[] = L"Windows.UI.Notifications.ToastNotification";
inline constexpr wchar_t kToastNotificationManagerClass[] = L"Windows.UI.Notifications.ToastNotificationManager";

// Default interface of XmlDocument. The notifier calls none of its methods;
// CreateToastNotification takes the document as this pointer.
struct IXmlDocument : public IInspectable {};

struct IXmlDocumentIO : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;  // slot 6
};

// Default interface of ToastNotification.
struct IToastNotification : public IInspectable {};

struct IToastNotification2 : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE put_Tag(HSTRING tag) = 0;     // slot 6
    virtual HRESULT STDMETHODCALLTYPE get_Tag(HSTRING* tag) = 0;    // slot 7
    virtual HRESULT STDMETHODCALLTYPE put_Group(HSTRING group) = 0; // slot 8
};

struct IToastNotifier : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* toast) = 0;  // slot 6
};

struct IToastNotificationFactory : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content,
                                                              IToastNotification** toast) = 0;  // slot 6
};

struct IToastNotificationManagerStatics : public IInspectable {
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** notifier) = 0;  // slot 6
    virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING app_user_model_id,
                                                                IToastNotifier** notifier) = 0;  // slot 7
};

} // namespace velmora::windows_platform::toast_abi

__CRT_UUID_DECL(velmora::windows_platform::toast_abi::IXmlDocument, 0xf7f3a506, 0x1e87, 0x42d6, 0xbc, 0xfb, 0xb8,
                0xc8, 0x09, 0xfa, 0x54, 0x94)
__CRT_UUID_DECL(velmora::windows_platform::toast_abi::IXmlDocumentIO, 0x6cd0e74e, 0xee65, 0x4489, 0x9e, 0xbf, 0xca,
                0x43, 0xe8, 0x7b, 0xa6, 0x37)
__CRT_UUID_DECL(velmora::windows_platform::toast_abi::IToastNotification, 0x997e2675, 0x059e, 0x4e60, 0x8b, 0x06,
                0x17, 0x60, 0x91, 0x7c, 0x8b, 0x80)
__CRT_UUID_DECL(velmora::windows_platform::toast_abi::IToastNotification2, 0x9dfb9fd1, 0x143a, 0x490e, 0x90, 0xbf,
                0xb9, 0xfb, 0xa7, 0x13, 0x2d, 0xe7)
__CRT_UUID_DECL(velmora::windows_platform::toast_abi::IToastNotifier, 0x75927b93, 0x03f3, 0x41ec, 0x91, 0xd3, 0x6e,
                0x5b, 0xac, 0x1b, 0x38, 0xe7)
__CRT_UUID_DECL(velmora::windows_platform::toast_abi::IToastNotificationFactory, 0x04124b20, 0x82c6, 0x4229, 0xb1,
                0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53)
__CRT_UUID_DECL(velmora::windows_platform::toast_abi::IToastNotificationManagerStatics, 0x50ac103f, 0xd235, 0x4598,
                0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4)
