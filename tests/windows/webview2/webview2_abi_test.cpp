// The hand-written WebView2 declarations against the published binary
// interface: every IID the host uses, and the vtable slot each method it
// calls (or the test runtime implements) lands in. The host and the test
// runtime share the declarations, so their own tests cannot see a slot that
// is off by one; this can.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <utility>

#include <windows.h>

#include "platform/windows/webview2/webview2_abi.hpp"

namespace {

// Checks two things about the shared declarations: that each interface's compiled-in identifier
// equals a separately written copy, and that a call through an interface pointer goes through the
// expected vtable entry. For the second check, a fake object carries a table of tiny functions,
// each storing its own index in this global. A test reinterprets the fake as the interface, makes
// one call and compares the index left here with the expected one. No WebView2 runtime is started,
// and arguments passed to the fake are never read. The global is shared by all the recording
// functions, so it must be reset before each call.
int g_called_slot = -1;

// Slot N of the recording vtable remembers N. Extra arguments are the
// caller's to clean up on x64, so one signature serves every method.
template <int N>
HRESULT STDMETHODCALLTYPE record_slot(void*) {
    // The index is part of the function's type, not an argument, so the stored value shows which
    // table entry the caller used. As each instantiation stores a different number, no two have
    // the same body.
    g_called_slot = N;
    return S_OK;
}

// Deduces the indices from the sequence argument, whose value is unused. The array's size comes
// from the same pack, so the table has exactly one entry per index.
template <int... N>
std::array<void*, sizeof...(N)> recording_table(std::integer_sequence<int, N...>) {
    // Expands in order to record_slot<0>, record_slot<1> and so on, which is what makes entry N
    // hold the function that reports N. The cast is needed because functions of differing
    // signatures share a vtable as plain addresses.
    return {reinterpret_cast<void*>(&record_slot<N>)...};
}

// Covers slots 0 to 63; the highest slot called below is 60. A call to a slot past 63 would read
// beyond the array, so a longer interface needs a larger table. Both 64s must change together, or
// the array types no longer match and the build fails.
const std::array<void*, 64> g_table = recording_table(std::make_integer_sequence<int, 64>());

// An object whose vtable is the recording one.
struct Recorder {
    // A COM object begins with a pointer to its vtable, so this must remain the first member, and
    // the struct must not gain virtual functions of its own. The pointer leads straight to entry
    // 0, where an interface derived from IUnknown has QueryInterface.
    void* const* vtable = g_table.data();
};

// Views the recorder as any COM interface. The result borrows the caller's object: no reference is
// counted, and it must not be used after the recorder goes out of scope.
template <class I>
I* as(Recorder& recorder) {
    // No conversion takes place; the address is simply reused. A virtual call on the result then
    // loads the recording table and jumps to the entry the compiler worked out from the
    // declaration of I, which is the number under test.
    return reinterpret_cast<I*>(&recorder);
}

IID iid(const wchar_t* text) {
    // Zeroed first so that the value returned is defined even if parsing fails.
    IID out{};
    // IIDFromString accepts only the braced form, while the cases list the bare text, so "b96d..."
    // becomes "{b96d...}" here.
    std::wstring braced = std::wstring(L"{") + text + L"}";
    // A mistyped identifier is reported with its text, apart from any mismatch with the
    // declaration. The check is a non-fatal one because gtest's fatal assertions cannot be used in
    // a function that returns a value.
    EXPECT_EQ(IIDFromString(braced.c_str(), &out), S_OK) << text;
    return out;
}

TEST(WebView2Declarations, InterfaceIdsAreThePublishedOnes) {
    struct Case {
        const char* name;
        // Filled by __uuidof, which reads the identifier attached to the declaration at compile
        // time; no object is needed.
        IID declared;
        const wchar_t* published;
    };
    const Case cases[] = {
        {"ICoreWebView2Environment", __uuidof(ICoreWebView2Environment), L"b96d755e-0319-4e92-a296-23436f46a1fc"},
        {"ICoreWebView2EnvironmentOptions", __uuidof(ICoreWebView2EnvironmentOptions),
         L"2fde08a8-1e9a-4766-8c05-95a9ceb9d1c5"},
        {"ICoreWebView2Controller", __uuidof(ICoreWebView2Controller), L"4d00c0d1-9434-4eb6-8078-8697a560334f"},
        {"ICoreWebView2", __uuidof(ICoreWebView2), L"76eceacb-0462-4d94-ac83-423a6793775e"},
        {"ICoreWebView2Settings", __uuidof(ICoreWebView2Settings), L"e562e4f0-d7fa-43ac-8d71-c05150499f00"},
        {"ICoreWebView2WebResourceRequestedEventArgs", __uuidof(ICoreWebView2WebResourceRequestedEventArgs),
         L"453e667f-12c7-49d4-be6d-ddbe7956f57a"},
        {"ICoreWebView2WebResourceRequest", __uuidof(ICoreWebView2WebResourceRequest),
         L"97055cd4-512c-4264-8b5f-e3f446cea6a5"},
        {"ICoreWebView2WebResourceResponse", __uuidof(ICoreWebView2WebResourceResponse),
         L"aafcc94f-fa27-48fd-97df-830ef75aaec9"},
        {"ICoreWebView2Deferral", __uuidof(ICoreWebView2Deferral), L"c10e7f7b-b585-46f0-a623-8befbf3e4ee0"},
        {"ICoreWebView2WebMessageReceivedEventArgs", __uuidof(ICoreWebView2WebMessageReceivedEventArgs),
         L"0f99a40c-e962-4207-9e92-e3d542eff849"},
        {"ICoreWebView2NewWindowRequestedEventArgs", __uuidof(ICoreWebView2NewWindowRequestedEventArgs),
         L"34acb11c-fc37-4418-9132-f9c21d1eafb9"},
        {"EnvironmentCompletedHandler", __uuidof(ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler),
         L"4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d"},
        {"ControllerCompletedHandler", __uuidof(ICoreWebView2CreateCoreWebView2ControllerCompletedHandler),
         L"6c4819f3-c9b7-4260-8127-c9f5bde7f68c"},
        {"WebResourceRequestedEventHandler", __uuidof(ICoreWebView2WebResourceRequestedEventHandler),
         L"ab00b74c-15f1-4646-80e8-e76341d25d71"},
        {"WebMessageReceivedEventHandler", __uuidof(ICoreWebView2WebMessageReceivedEventHandler),
         L"57213f19-00e6-49fa-8e07-898ea01ecbd2"},
        {"NewWindowRequestedEventHandler", __uuidof(ICoreWebView2NewWindowRequestedEventHandler),
         L"d4c185fe-c81c-4989-97af-2d3fa7ab5651"},
        {"ICoreWebView2PermissionRequestedEventArgs", __uuidof(ICoreWebView2PermissionRequestedEventArgs),
         L"973ae2ef-ff18-4894-8fb2-3c758f046810"},
        {"ICoreWebView2ProcessFailedEventArgs", __uuidof(ICoreWebView2ProcessFailedEventArgs),
         L"8155a9a4-1474-4a86-8cae-151b0fa6b8ca"},
        {"PermissionRequestedEventHandler", __uuidof(ICoreWebView2PermissionRequestedEventHandler),
         L"15e1c6a3-c72a-4df3-91d7-d097fbec6bfd"},
        {"ProcessFailedEventHandler", __uuidof(ICoreWebView2ProcessFailedEventHandler),
         L"79e0aea4-990b-42d9-aa1d-0fcc2e5bc7f1"},
        {"AddScriptCompletedHandler", __uuidof(ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler),
         L"b99369f3-9b11-47b5-bc6f-8e7895fcea17"},
        {"ExecuteScriptCompletedHandler", __uuidof(ICoreWebView2ExecuteScriptCompletedHandler),
         L"49511172-cc67-4bca-9923-137112f4c4cc"},
    };
    // The expectation does not stop the loop, so one run names every interface that differs.
    for (const Case& c : cases) EXPECT_TRUE(IsEqualIID(c.declared, iid(c.published))) << c.name;
}

TEST(WebView2Declarations, MethodsLandInTheirPublishedSlots) {
    struct Case {
        const char* name;
        // Zero-based and counted from the start of the whole vtable. IUnknown takes slots 0 to 2,
        // so an interface's first own method is at 3.
        int slot;
        // Makes exactly one interface call on the recorder. A second call would overwrite the
        // index left by the first.
        std::function<void(Recorder&)> call;
    };
    // The values are arbitrary, as nothing reads them. This and the token below are captured by
    // reference in some cases, so they must be declared before the array and outlive its use.
    const RECT rect{1, 2, 3, 4};
    const EventRegistrationToken token{42};
    // A check on a later slot also fixes how many slots come before it.
    // Environment::remove_NewBrowserVersionAvailable is expected at 7, after
    // CreateWebResourceResponse at 4; were one of the two declarations between them dropped, the
    // call would record 6 and fail.
    const Case cases[] = {
        {"Environment::CreateCoreWebView2Controller", 3,
         [](Recorder& r) { as<ICoreWebView2Environment>(r)->CreateCoreWebView2Controller(nullptr, nullptr); }},
        {"Environment::CreateWebResourceResponse", 4,
         [](Recorder& r) {
             // With the object pointer this call passes six arguments, so on x64 the last two
             // travel on the stack, and the caller releases them.
             as<ICoreWebView2Environment>(r)->CreateWebResourceResponse(nullptr, 200, L"", L"", nullptr);
         }},
        {"Environment::remove_NewBrowserVersionAvailable", 7,
         [&](Recorder& r) { as<ICoreWebView2Environment>(r)->remove_NewBrowserVersionAvailable(token); }},
        {"EnvironmentOptions::get_AdditionalBrowserArguments", 3,
         [](Recorder& r) { as<ICoreWebView2EnvironmentOptions>(r)->get_AdditionalBrowserArguments(nullptr); }},
        {"EnvironmentOptions::get_TargetCompatibleBrowserVersion", 7,
         [](Recorder& r) { as<ICoreWebView2EnvironmentOptions>(r)->get_TargetCompatibleBrowserVersion(nullptr); }},
        {"EnvironmentOptions::put_AllowSingleSignOnUsingOSPrimaryAccount", 10,
         [](Recorder& r) { as<ICoreWebView2EnvironmentOptions>(r)->put_AllowSingleSignOnUsingOSPrimaryAccount(TRUE); }},
        {"Controller::put_IsVisible", 4, [](Recorder& r) { as<ICoreWebView2Controller>(r)->put_IsVisible(TRUE); }},
        {"Controller::put_Bounds", 6, [&](Recorder& r) { as<ICoreWebView2Controller>(r)->put_Bounds(rect); }},
        {"Controller::SetBoundsAndZoomFactor", 11,
         [&](Recorder& r) { as<ICoreWebView2Controller>(r)->SetBoundsAndZoomFactor(rect, 1.0); }},
        {"Controller::MoveFocus", 12,
         [](Recorder& r) {
             as<ICoreWebView2Controller>(r)->MoveFocus(COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC);
         }},
        {"Controller::NotifyParentWindowPositionChanged", 23,
         [](Recorder& r) { as<ICoreWebView2Controller>(r)->NotifyParentWindowPositionChanged(); }},
        {"Controller::Close", 24, [](Recorder& r) { as<ICoreWebView2Controller>(r)->Close(); }},
        {"Controller::get_CoreWebView2", 25,
         [](Recorder& r) { as<ICoreWebView2Controller>(r)->get_CoreWebView2(nullptr); }},
        {"CoreWebView2::get_Settings", 3, [](Recorder& r) { as<ICoreWebView2>(r)->get_Settings(nullptr); }},
        {"CoreWebView2::Navigate", 5, [](Recorder& r) { as<ICoreWebView2>(r)->Navigate(L""); }},
        {"CoreWebView2::AddScriptToExecuteOnDocumentCreated", 27,
         [](Recorder& r) { as<ICoreWebView2>(r)->AddScriptToExecuteOnDocumentCreated(L"", nullptr); }},
        {"CoreWebView2::PostWebMessageAsJson", 32,
         [](Recorder& r) { as<ICoreWebView2>(r)->PostWebMessageAsJson(L""); }},
        {"CoreWebView2::add_WebMessageReceived", 34,
         [](Recorder& r) { as<ICoreWebView2>(r)->add_WebMessageReceived(nullptr, nullptr); }},
        {"CoreWebView2::add_NewWindowRequested", 44,
         [](Recorder& r) { as<ICoreWebView2>(r)->add_NewWindowRequested(nullptr, nullptr); }},
        {"CoreWebView2::add_WebResourceRequested", 55,
         [](Recorder& r) { as<ICoreWebView2>(r)->add_WebResourceRequested(nullptr, nullptr); }},
        {"CoreWebView2::AddWebResourceRequestedFilter", 57,
         [](Recorder& r) {
             // Expected two past add_WebResourceRequested at 55, so exactly one entry must lie
             // between them.
             as<ICoreWebView2>(r)->AddWebResourceRequestedFilter(L"", COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL);
         }},
        {"CoreWebView2::remove_WindowCloseRequested", 60,
         [&](Recorder& r) { as<ICoreWebView2>(r)->remove_WindowCloseRequested(token); }},
        {"Settings::put_IsWebMessageEnabled", 6,
         [](Recorder& r) { as<ICoreWebView2Settings>(r)->put_IsWebMessageEnabled(TRUE); }},
        {"Settings::put_AreHostObjectsAllowed", 16,
         [](Recorder& r) { as<ICoreWebView2Settings>(r)->put_AreHostObjectsAllowed(FALSE); }},
        {"Settings::put_IsBuiltInErrorPageEnabled", 20,
         [](Recorder& r) { as<ICoreWebView2Settings>(r)->put_IsBuiltInErrorPageEnabled(TRUE); }},
        {"WebResourceRequestedEventArgs::get_Request", 3,
         [](Recorder& r) { as<ICoreWebView2WebResourceRequestedEventArgs>(r)->get_Request(nullptr); }},
        {"WebResourceRequestedEventArgs::put_Response", 5,
         [](Recorder& r) { as<ICoreWebView2WebResourceRequestedEventArgs>(r)->put_Response(nullptr); }},
        {"WebResourceRequestedEventArgs::get_ResourceContext", 7,
         [](Recorder& r) { as<ICoreWebView2WebResourceRequestedEventArgs>(r)->get_ResourceContext(nullptr); }},
        {"WebResourceRequest::get_Method", 5,
         [](Recorder& r) { as<ICoreWebView2WebResourceRequest>(r)->get_Method(nullptr); }},
        {"WebResourceRequest::get_Headers", 9,
         [](Recorder& r) { as<ICoreWebView2WebResourceRequest>(r)->get_Headers(nullptr); }},
        {"WebResourceResponse::get_StatusCode", 6,
         [](Recorder& r) { as<ICoreWebView2WebResourceResponse>(r)->get_StatusCode(nullptr); }},
        {"WebResourceResponse::put_ReasonPhrase", 9,
         [](Recorder& r) { as<ICoreWebView2WebResourceResponse>(r)->put_ReasonPhrase(L""); }},
        {"WebMessageReceivedEventArgs::get_Source", 3,
         [](Recorder& r) { as<ICoreWebView2WebMessageReceivedEventArgs>(r)->get_Source(nullptr); }},
        {"WebMessageReceivedEventArgs::TryGetWebMessageAsString", 5,
         [](Recorder& r) { as<ICoreWebView2WebMessageReceivedEventArgs>(r)->TryGetWebMessageAsString(nullptr); }},
        {"NewWindowRequestedEventArgs::put_NewWindow", 4,
         [](Recorder& r) { as<ICoreWebView2NewWindowRequestedEventArgs>(r)->put_NewWindow(nullptr); }},
        {"NewWindowRequestedEventArgs::put_Handled", 6,
         [](Recorder& r) { as<ICoreWebView2NewWindowRequestedEventArgs>(r)->put_Handled(TRUE); }},
        {"NewWindowRequestedEventArgs::GetDeferral", 9,
         [](Recorder& r) { as<ICoreWebView2NewWindowRequestedEventArgs>(r)->GetDeferral(nullptr); }},
        {"NewWindowRequestedEventArgs::get_WindowFeatures", 10,
         [](Recorder& r) { as<ICoreWebView2NewWindowRequestedEventArgs>(r)->get_WindowFeatures(nullptr); }},
        {"CoreWebView2::add_PermissionRequested", 23,
         [](Recorder& r) { as<ICoreWebView2>(r)->add_PermissionRequested(nullptr, nullptr); }},
        {"CoreWebView2::add_ProcessFailed", 25,
         [](Recorder& r) { as<ICoreWebView2>(r)->add_ProcessFailed(nullptr, nullptr); }},
        {"CoreWebView2::ExecuteScript", 29, [](Recorder& r) { as<ICoreWebView2>(r)->ExecuteScript(nullptr, nullptr); }},
        {"CoreWebView2::Reload", 31, [](Recorder& r) { as<ICoreWebView2>(r)->Reload(); }},
        {"CoreWebView2::get_Source", 4, [](Recorder& r) { as<ICoreWebView2>(r)->get_Source(nullptr); }},
        {"PermissionRequestedEventArgs::get_Uri", 3,
         [](Recorder& r) { as<ICoreWebView2PermissionRequestedEventArgs>(r)->get_Uri(nullptr); }},
        {"PermissionRequestedEventArgs::get_PermissionKind", 4,
         [](Recorder& r) { as<ICoreWebView2PermissionRequestedEventArgs>(r)->get_PermissionKind(nullptr); }},
        {"PermissionRequestedEventArgs::put_State", 7,
         [](Recorder& r) {
             as<ICoreWebView2PermissionRequestedEventArgs>(r)->put_State(COREWEBVIEW2_PERMISSION_STATE_DENY);
         }},
        {"ProcessFailedEventArgs::get_ProcessFailedKind", 3,
         [](Recorder& r) { as<ICoreWebView2ProcessFailedEventArgs>(r)->get_ProcessFailedKind(nullptr); }},
        {"Deferral::Complete", 3, [](Recorder& r) { as<ICoreWebView2Deferral>(r)->Complete(); }},
        {"ControllerCompletedHandler::Invoke", 3,
         [](Recorder& r) {
             // A completion handler adds only Invoke to IUnknown, which puts it at slot 3.
             as<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(r)->Invoke(S_OK, nullptr);
         }},
        {"ExecuteScriptCompletedHandler::Invoke", 3,
         [](Recorder& r) { as<ICoreWebView2ExecuteScriptCompletedHandler>(r)->Invoke(S_OK, nullptr); }},
        {"WebMessageReceivedEventHandler::Invoke", 3,
         [](Recorder& r) { as<ICoreWebView2WebMessageReceivedEventHandler>(r)->Invoke(nullptr, nullptr); }},
    };
    for (const Case& c : cases) {
        Recorder recorder;
        // Clears the previous result, since neighbouring cases can expect the same slot.
        // Deferral::Complete and the handler after it both expect 3, so a call that recorded
        // nothing would otherwise pass on the old value; -1 matches no slot.
        g_called_slot = -1;
        c.call(recorder);
        // On failure gtest prints the recorded and the expected slot, and their difference shows
        // how far the declaration has shifted. The remaining cases still run.
        EXPECT_EQ(g_called_slot, c.slot) << c.name;
    }
}

} // namespace
