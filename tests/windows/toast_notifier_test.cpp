// The toast notifier's side of the WinRT toast API. Wine registers none of
// the toast classes, so the toast route runs here against stand-in objects
// that implement the declared interfaces and record what reaches them; the
// declarations themselves are checked slot by slot against the published
// layout. The real failing route, ending in a real balloon, is in
// notifier_test.cpp.
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>
#include <winstring.h>

#include "notify/toast.hpp"
#include "platform/fakes/fake_notifier.hpp"
#include "platform/windows/text.hpp"
#include "platform/windows/toast_abi.hpp"
#include "platform/windows/toast_notifier.hpp"
#include "support.hpp"

namespace velmora::windows_platform {
namespace {

using namespace toast_abi;

// --- The declarations against the published slot numbers and IIDs -------

// g++ (Itanium C++ ABI, mingw-w64 too) stores a pointer to a virtual member
// function as 1 + the method's byte offset in the vtable.
template <class C, class F>
std::size_t slot_of(F C::*method) {
    // The member pointer is read as two words: 1 + the vtable offset, and an adjustment of the
    // object pointer, 0 for these single-inheritance interfaces. With 8-byte pointers LoadXml lies
    // at offset 48 and is stored as 49; (49 - 1) / 8 gives slot 6.
    struct {
        std::uintptr_t ptr;
        std::ptrdiff_t adjust;
    } raw;
    static_assert(sizeof raw == sizeof method);
    std::memcpy(&raw, &method, sizeof raw);
    EXPECT_EQ(raw.ptr & 1, 1u) << "not a virtual method";
    EXPECT_EQ(raw.adjust, 0);
    return (raw.ptr - 1) / sizeof(void*);
}

// Each interface is one vtable pointer over IInspectable's, nothing else.
static_assert(sizeof(IXmlDocumentIO) == sizeof(void*) && sizeof(IToastNotifier) == sizeof(void*) &&
              sizeof(IToastNotificationManagerStatics) == sizeof(void*) &&
              sizeof(IToastNotificationFactory) == sizeof(void*) && sizeof(IToastNotification2) == sizeof(void*));
static_assert(std::is_base_of_v<IInspectable, IXmlDocument> && std::is_base_of_v<IInspectable, IToastNotification>);

TEST(ToastAbiTest, MethodsSitInThePublishedSlots) {
    const struct {
        const char* method;
        std::size_t slot;
        std::size_t published;
    } cases[] = {
        {"IInspectable::GetTrustLevel", slot_of(&IInspectable::GetTrustLevel), 5},
        {"IXmlDocumentIO::LoadXml", slot_of(&IXmlDocumentIO::LoadXml), 6},
        {"IToastNotificationManagerStatics::CreateToastNotifier",
         slot_of(&IToastNotificationManagerStatics::CreateToastNotifier), 6},
        {"IToastNotificationManagerStatics::CreateToastNotifierWithId",
         slot_of(&IToastNotificationManagerStatics::CreateToastNotifierWithId), 7},
        {"IToastNotificationFactory::CreateToastNotification",
         slot_of(&IToastNotificationFactory::CreateToastNotification), 6},
        {"IToastNotifier::Show", slot_of(&IToastNotifier::Show), 6},
        {"IToastNotification2::put_Tag", slot_of(&IToastNotification2::put_Tag), 6},
        {"IToastNotification2::get_Tag", slot_of(&IToastNotification2::get_Tag), 7},
        {"IToastNotification2::put_Group", slot_of(&IToastNotification2::put_Group), 8},
    };
    for (const auto& c : cases) EXPECT_EQ(c.slot, c.published) << c.method;
}

std::string iid_text(const IID& iid) {
    wchar_t text[40] = {};
    // The 40 characters hold the 38 of the braced form and the terminator. Letters are lowered
    // afterwards to match the table.
    StringFromGUID2(iid, text, 40);
    std::string out = to_utf8(std::wstring_view(text + 1, 36));  // without the braces
    for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return out;
}

TEST(ToastAbiTest, InterfacesCarryThePublishedIids) {
    const struct {
        const char* name;
        IID iid;
        const char* published;
    } cases[] = {
        {"IXmlDocument", __uuidof(IXmlDocument), "f7f3a506-1e87-42d6-bcfb-b8c809fa5494"},
        {"IXmlDocumentIO", __uuidof(IXmlDocumentIO), "6cd0e74e-ee65-4489-9ebf-ca43e87ba637"},
        {"IToastNotificationManagerStatics", __uuidof(IToastNotificationManagerStatics),
         "50ac103f-d235-4598-bbef-98fe4d1a3ad4"},
        {"IToastNotificationFactory", __uuidof(IToastNotificationFactory), "04124b20-82c6-4229-b109-fd9ed4662b53"},
        {"IToastNotifier", __uuidof(IToastNotifier), "75927b93-03f3-41ec-91d3-6e5bac1b38e7"},
        {"IToastNotification", __uuidof(IToastNotification), "997e2675-059e-4e60-8b06-1760917c8b80"},
        {"IToastNotification2", __uuidof(IToastNotification2), "9dfb9fd1-143a-490e-90bf-b9fba7132de7"},
    };
    for (const auto& c : cases) EXPECT_EQ(iid_text(c.iid), c.published) << c.name;
}

// --- Stand-ins for the toast classes ---------------------------------------

// What reached the stand-ins, and the one step told to fail.
struct Recorder {
    // Steps in order of arrival: a method's own name, or the full class name for an activation.
    std::vector<std::string> calls;
    std::wstring app_user_model_id;
    std::vector<std::wstring> documents;
    std::vector<std::wstring> tags;
    // This pointer and the three after it are kept without AddRef, so as not to disturb the counts
    // under test. The objects may be gone when a test reads them: they are for comparing, not for
    // calling through.
    IXmlDocument* loaded_document = nullptr;   // the document LoadXml was called on
    IXmlDocument* toast_content = nullptr;     // what CreateToastNotification was given
    IToastNotification* created = nullptr;     // what it made
    IToastNotification* shown = nullptr;       // what Show was given
    std::string fail_at;
    HRESULT failure = E_FAIL;  // S_OK: the step succeeds but hands back no object
    int live = 0;  // stand-in objects not yet released

    // Records the step before deciding its outcome, so a failing step is the last entry of its
    // attempt. With failure set to S_OK this returns S_OK even for that step, and a caller that
    // makes an object has to ask hands_back_nothing() as well.
    HRESULT call(const std::string& name) {
        calls.push_back(name);
        return name == fail_at ? failure : S_OK;
    }
    bool hands_back_nothing(const std::string& name) const { return name == fail_at && failure == S_OK; }
};

// A null HSTRING is WinRT's empty string, and the call returns a valid empty buffer for it.
std::wstring text_of(HSTRING s) { return WindowsGetStringRawBuffer(s, nullptr); }

// A reference-counted object answering QueryInterface for IUnknown,
// IInspectable and each of `Interfaces`.
template <class... Interfaces>
class StandIn : public Interfaces... {
public:
    explicit StandIn(Recorder& recorder) : recorder_(recorder) { ++recorder_.live; }
    // Virtual because Release() deletes through this base. It is declared here and not in an
    // interface, so it shifts none of the interfaces' slots.
    virtual ~StandIn() { --recorder_.live; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        *out = nullptr;
        using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
        // With two interfaces there are two IUnknown bases, and a direct cast would be ambiguous.
        // Going through the first interface gives the same address each time, as COM's identity
        // rule asks. The next line casts to the interface asked for, which moves the pointer when
        // that is the second base.
        if (iid == __uuidof(IUnknown) || iid == __uuidof(IInspectable)) *out = static_cast<First*>(this);
        ((iid == __uuidof(Interfaces) ? void(*out = static_cast<Interfaces*>(this)) : void()), ...);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
    ULONG STDMETHODCALLTYPE Release() override {
        // Copied first, because the member is gone once the object has deleted itself.
        const ULONG left = --references_;
        if (left == 0) delete this;
        return left;
    }
    HRESULT STDMETHODCALLTYPE GetIids(ULONG*, IID**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel*) override { return E_NOTIMPL; }

protected:
    Recorder& recorder_;

private:
    ULONG references_ = 1;
};

// Hands a new stand-in over as `iid`, dropping the creator's reference.
template <class T>
HRESULT hand_over(T* object, REFIID iid, void** out) {
    // A new object starts with 1 reference. A successful query makes it 2 and the Release below
    // leaves 1, the receiver's. For an unknown interface it stays 1, so the Release deletes the
    // object and the receiver gets null with E_NOINTERFACE.
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

// The interface named first is the one Show() takes; the tag methods sit on the second. Both share
// one reference count.
class StandInToast final : public StandIn<IToastNotification, IToastNotification2> {
public:
    using StandIn::StandIn;
    HRESULT STDMETHODCALLTYPE put_Tag(HSTRING tag) override {
        recorder_.tags.push_back(text_of(tag));
        return recorder_.call("put_Tag");
    }
    // Neither this nor put_Group is in kToastSequence, so a call to one would fail the comparison
    // of steps.
    HRESULT STDMETHODCALLTYPE get_Tag(HSTRING*) override { return recorder_.call("get_Tag"); }
    HRESULT STDMETHODCALLTYPE put_Group(HSTRING) override { return recorder_.call("put_Group"); }
};

class StandInDocument final : public StandIn<IXmlDocument, IXmlDocumentIO> {
public:
    using StandIn::StandIn;
    HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) override {
        recorder_.documents.push_back(text_of(xml));
        // LoadXml belongs to IXmlDocumentIO, but the pointer is stored as IXmlDocument, the type
        // CreateToastNotification receives. The two bases have different addresses, so only like
        // types can be compared.
        recorder_.loaded_document = this;
        return recorder_.call("LoadXml");
    }
};

class StandInNotifier final : public StandIn<IToastNotifier> {
public:
    using StandIn::StandIn;
    HRESULT STDMETHODCALLTYPE Show(IToastNotification* toast) override {
        recorder_.shown = toast;
        return recorder_.call("Show");
    }
};

class StandInManager final : public StandIn<IToastNotificationManagerStatics> {
public:
    using StandIn::StandIn;
    HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier**) override {
        return recorder_.call("CreateToastNotifier");
    }
    HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING id, IToastNotifier** out) override {
        recorder_.app_user_model_id = text_of(id);
        *out = nullptr;
        // There are two ways to leave *out null: a failure code here, or S_OK on the next line.
        // Otherwise the new object's first reference goes to the caller.
        if (HRESULT hr = recorder_.call("CreateToastNotifierWithId"); FAILED(hr)) return hr;
        if (recorder_.hands_back_nothing("CreateToastNotifierWithId")) return S_OK;
        *out = new StandInNotifier(recorder_);
        return S_OK;
    }
};

class StandInFactory final : public StandIn<IToastNotificationFactory> {
public:
    using StandIn::StandIn;
    HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content, IToastNotification** out) override {
        recorder_.toast_content = content;
        *out = nullptr;
        if (HRESULT hr = recorder_.call("CreateToastNotification"); FAILED(hr)) return hr;
        if (recorder_.hands_back_nothing("CreateToastNotification")) return S_OK;
        auto* toast = new StandInToast(recorder_);
        // Stored as IToastNotification, the type Show() is given, so that created and shown can be
        // compared directly.
        recorder_.created = toast;
        *out = toast;
        return S_OK;
    }
};

// Activation by class name, as RoGetActivationFactory and RoActivateInstance
// do it, with the class named in `fail_at` not registered.
ToastActivation stand_in_activation(Recorder& recorder) {
    // Both functions hold the recorder by reference, so it has to live as long as whatever keeps
    // them.
    return {
        [&recorder](HSTRING name, REFIID iid, void** out) -> HRESULT {
            *out = nullptr;
            const std::wstring class_name = text_of(name);
            // The class name doubles as the step name, so fail_at can name an activation just as
            // it names a method.
            const std::string step = to_utf8(class_name);
            if (class_name == kToastNotificationManagerClass) {
                // When the step is to succeed without an object, hr is S_OK and *out is still
                // null, and both go back as they are.
                if (HRESULT hr = recorder.call(step); FAILED(hr) || recorder.hands_back_nothing(step)) return hr;
                return hand_over(new StandInManager(recorder), iid, out);
            }
            if (class_name == kToastNotificationClass) {
                if (HRESULT hr = recorder.call(step); FAILED(hr) || recorder.hands_back_nothing(step)) return hr;
                return hand_over(new StandInFactory(recorder), iid, out);
            }
            return REGDB_E_CLASSNOTREG;
        },
        [&recorder](HSTRING name, IInspectable** out) -> HRESULT {
            *out = nullptr;
            const std::wstring class_name = text_of(name);
            if (class_name != kXmlDocumentClass) return REGDB_E_CLASSNOTREG;
            const std::string step = to_utf8(class_name);
            if (HRESULT hr = recorder.call(step); FAILED(hr) || recorder.hands_back_nothing(step)) return hr;
            // Activation yields an IInspectable, so the caller still has to query for the document
            // interfaces. The cast is needed because QueryInterface writes through void**.
            return hand_over(new StandInDocument(recorder), __uuidof(IInspectable), reinterpret_cast<void**>(out));
        },
    };
}

// Folders with a chosen executable path, the one input that makes the installed and the
// development test differ. The other folders are reported as absent or as an error.
class ExecutableAt final : public Folders {
public:
    explicit ExecutableAt(std::filesystem::path exe) : exe_(std::move(exe)) {}
    std::optional<std::filesystem::path> roaming_app_data() const override { return std::nullopt; }
    std::optional<std::filesystem::path> local_app_data() const override { return std::nullopt; }
    Result<std::filesystem::path> temp_dir() const override { return fail("unused"); }
    Result<std::filesystem::path> executable_path() const override { return exe_; }

private:
    std::filesystem::path exe_;
};

constexpr const char* kIdentifier = "com.corvantis.velmora";
const ExecutableAt kInstalled(LR"(C:\Program Files\Velmora\velmora.exe)");

// The steps of one successful toast. The route starts again at the manager for each notification,
// since no object is kept from one toast to the next. The failure test cuts its expected calls
// from this same list.
const std::vector<std::string> kToastSequence = {
    "Windows.UI.Notifications.ToastNotificationManager",
    "CreateToastNotifierWithId",
    "Windows.Data.Xml.Dom.XmlDocument",
    "LoadXml",
    "Windows.UI.Notifications.ToastNotification",
    "CreateToastNotification",
    "put_Tag",
    "Show",
};

TEST(ToastNotifierTest, EachNotificationIsATaggedToastOfItsOwn) {
    Recorder recorder;
    fakes::FakeNotifier balloon;
    // Starts before the notifier exists and is read after it has gone, so the last check covers
    // its creation and destruction too.
    windows_test::StderrCapture errors;
    {
        auto notifier = ToastNotifier::create(kInstalled, kIdentifier, balloon, stand_in_activation(recorder));
        ASSERT_TRUE(notifier) << notifier.error().message;
        ASSERT_TRUE((*notifier)->show("Lab results", "Ready for <Anna> & Ben."));
        (*notifier)->flush();

        EXPECT_EQ(recorder.calls, kToastSequence);
        EXPECT_EQ(recorder.app_user_model_id, L"com.corvantis.velmora");
        ASSERT_EQ(recorder.documents.size(), 1u);
        // The title and body go into XML, hence the characters with a meaning there. The expected
        // text comes from the same toast_document(), so this checks that its result arrives
        // unchanged, not how it escapes.
        EXPECT_EQ(recorder.documents[0],
                  to_wide(notify::toast_document("Lab results", "Ready for <Anna> & Ben.")).value());
        // The document loaded is the one the toast is made of, and the toast
        // made is the one shown, each as its default interface.
        EXPECT_NE(recorder.toast_content, nullptr);
        EXPECT_EQ(recorder.toast_content, recorder.loaded_document);
        EXPECT_NE(recorder.shown, nullptr);
        EXPECT_EQ(recorder.shown, recorder.created);
        // Checked while the notifier is still alive: releasing its objects only on destruction
        // would not be enough.
        EXPECT_EQ(recorder.live, 0) << "stand-ins still referenced after the toast";

        ASSERT_TRUE((*notifier)->show("Second", std::nullopt));
        ASSERT_TRUE((*notifier)->show("Third", "x"));
        (*notifier)->flush();
    }
    EXPECT_EQ(recorder.documents.at(1), to_wide(notify::toast_document("Second", std::nullopt)).value());
    ASSERT_EQ(recorder.tags.size(), 3u);
    for (const auto& tag : recorder.tags) {
        EXPECT_EQ(tag.size(), 16u);
        EXPECT_EQ(tag.find_first_not_of(L"0123456789ABCDEF"), std::wstring::npos) << to_utf8(tag);
    }
    // A shared tag would let a later toast replace an earlier one.
    EXPECT_NE(recorder.tags[0], recorder.tags[1]);
    EXPECT_NE(recorder.tags[1], recorder.tags[2]);
    EXPECT_NE(recorder.tags[0], recorder.tags[2]);
    EXPECT_EQ(recorder.live, 0);
    EXPECT_TRUE(balloon.calls().empty());
    EXPECT_EQ(errors.text(), "");
}

// Identifier and activation are as in the test above and only the executable's path differs, so
// the path decides the identity. The steps stay the same; just the id given to
// CreateToastNotifierWithId changes.
TEST(ToastNotifierTest, ADevelopmentBuildRaisesItsToastsUnderThePowerShellIdentity) {
    Recorder recorder;
    fakes::FakeNotifier balloon;
    const ExecutableAt development(LR"(D:\w\target\debug\velmora.exe)");
    auto notifier = ToastNotifier::create(development, kIdentifier, balloon, stand_in_activation(recorder));
    ASSERT_TRUE(notifier);
    ASSERT_TRUE((*notifier)->show("T", "B"));
    (*notifier)->flush();
    EXPECT_EQ(recorder.app_user_model_id, to_wide(notify::kPowerShellAppUserModelId).value());
    EXPECT_EQ(recorder.calls, kToastSequence);
}

TEST(ToastNotifierTest, TagsAreTheRunAndTheNumberInHexadecimal) {
    // Both halves are padded to eight digits. Unpadded, run 0x1 with number 0x11 and run 0x11 with
    // number 0x1 would both read "111" and share a tag.
    EXPECT_EQ(toast_tag(0x0123ABCD, 1), "0123ABCD00000001");
    EXPECT_EQ(toast_tag(0xFFFFFFFF, 0xFFFFFFFF), "FFFFFFFFFFFFFFFF");
}

// Every step of the route failing in turn, or succeeding without the object
// it makes: that notification, and the next, go to the fallback with their
// own texts; one diagnostic line names the step and its code; nothing after
// the failing step is called, and nothing stays referenced.
TEST(ToastNotifierTest, AnyFailingStepFallsBackWithOneDiagnosticLine) {
    // Codes from 0x80000000 up do not fit the signed HRESULT without a cast. LoadXml, put_Tag and
    // Show have no S_OK row, because they hand back no object.
    const struct {
        const char* step;
        HRESULT failure;
        // The step as it is logged: a class name loses its namespace, and success without an
        // object is reported as E_POINTER, 0x80004003.
        const char* line;
    } cases[] = {
        {"Windows.UI.Notifications.ToastNotificationManager", REGDB_E_CLASSNOTREG,
         "ToastNotificationManager failed with 0x80040154"},
        {"CreateToastNotifierWithId", static_cast<HRESULT>(0x803E0102), "CreateToastNotifierWithId failed with 0x803E0102"},
        {"Windows.Data.Xml.Dom.XmlDocument", REGDB_E_CLASSNOTREG, "XmlDocument failed with 0x80040154"},
        {"LoadXml", static_cast<HRESULT>(0xC00CE558), "LoadXml failed with 0xC00CE558"},
        {"Windows.UI.Notifications.ToastNotification", CLASS_E_CLASSNOTAVAILABLE,
         "ToastNotification failed with 0x80040111"},
        {"CreateToastNotification", E_INVALIDARG, "CreateToastNotification failed with 0x80070057"},
        {"put_Tag", static_cast<HRESULT>(0x803E0116), "put_Tag failed with 0x803E0116"},
        {"Show", static_cast<HRESULT>(0x803E0105), "Show failed with 0x803E0105"},
        {"Windows.UI.Notifications.ToastNotificationManager", S_OK, "ToastNotificationManager failed with 0x80004003"},
        {"CreateToastNotifierWithId", S_OK, "CreateToastNotifierWithId failed with 0x80004003"},
        {"Windows.Data.Xml.Dom.XmlDocument", S_OK, "XmlDocument failed with 0x80004003"},
        {"Windows.UI.Notifications.ToastNotification", S_OK, "ToastNotification failed with 0x80004003"},
        {"CreateToastNotification", S_OK, "CreateToastNotification failed with 0x80004003"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        Recorder recorder;
        // Stays set for both notifications, so the second attempt meets the same failure as the
        // first.
        recorder.fail_at = c.step;
        recorder.failure = c.failure;
        fakes::FakeNotifier balloon;
        windows_test::StderrCapture errors;
        {
            auto notifier = ToastNotifier::create(kInstalled, kIdentifier, balloon, stand_in_activation(recorder));
            ASSERT_TRUE(notifier);
            // show() succeeds although the toast fails, so a caller does not learn which way the
            // notification took; the balloon's calls tell that below.
            ASSERT_TRUE((*notifier)->show("Lab results", "Ready."));
            ASSERT_TRUE((*notifier)->show("No body", std::nullopt));
            (*notifier)->flush();
        }
        // The order is compared as well, and a missing body has to stay missing, not turn into an
        // empty one.
        EXPECT_EQ(balloon.calls(), (std::vector<fakes::FakeNotifier::Call>{{"Lab results", "Ready."},
                                                                           {"No body", std::nullopt}}));
        // Compared with everything written to standard error, so a second line for the second
        // notification would fail here.
        EXPECT_EQ(errors.text(), std::string("[notify] toast not shown (") + c.line +
                                     "); showing notifications as tray balloons instead\n");
        // Each attempt stops at the failing step: the route up to it, twice.
        std::vector<std::string> attempt;
        // The failing step is included, because call() records it before it fails. For LoadXml the
        // attempt has 4 steps and the recorder must hold 8: the first failure does not stop the
        // second notification from trying the toast route again.
        for (const auto& call : kToastSequence) {
            attempt.push_back(call);
            if (call == c.step) break;
        }
        std::vector<std::string> twice = attempt;
        twice.insert(twice.end(), attempt.begin(), attempt.end());
        EXPECT_EQ(recorder.calls, twice);
        // What was made before the failure has to be released too: when Show fails, that is the
        // manager, the notifier, the document, the factory and the toast.
        EXPECT_EQ(recorder.live, 0);
    }
}

} // namespace
} // namespace velmora::windows_platform
