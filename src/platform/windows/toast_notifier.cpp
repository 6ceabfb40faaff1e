/*
 * Raises a notification as a Windows toast and, if that fails, passes the same title and body to a
 * fallback notifier. A call to show() builds the toast's text on the caller's thread and queues a
 * job; the job makes the WinRT calls one after another and stops at the first that fails. The jobs
 * and the notifier share one Worker, which holds the apartment's state, the toast count and the
 * pointer to the fallback. The job that enters the apartment must be queued ahead of every toast,
 * and the one that leaves it after the last.
 */
#include "platform/windows/toast_notifier.hpp"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <utility>

#include <roapi.h>
#include <winstring.h>

#include "core/diagnostics.hpp"
#include "notify/toast.hpp"
#include "platform/windows/text.hpp"
#include "platform/windows/toast_abi.hpp"

namespace velmora::windows_platform {
namespace {

using namespace toast_abi;

// An interface pointer that is released with its owner.
template <class T>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() { reset(); }
    // A copy would release the same reference a second time, so ownership stays with one object.
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;

    T* get() const { return p_; }
    T* operator->() const { return p_; }
    // For out parameters: the old reference is released first, so reusing a ComRef does not leak
    // it, and whatever the call writes is owned from then on.
    T** put() {
        reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }

    template <class U>
    HRESULT query(ComRef<U>& out) const {
        // QueryInterface adds a reference of its own, so both ComRefs release independently and in
        // any order.
        return p_->QueryInterface(__uuidof(U), out.put_void());
    }

private:
    T* p_ = nullptr;
};

// An HSTRING this code made, deleted with its owner.
class HString {
public:
    HString() = default;
    ~HString() { WindowsDeleteString(s_); }
    HString(const HString&) = delete;
    HString& operator=(const HString&) = delete;

    HRESULT assign(std::wstring_view text) {
        WindowsDeleteString(s_);
        // Cleared before the new string is made, so that a failed creation cannot leave a deleted
        // handle for the destructor to delete again.
        s_ = nullptr;
        return WindowsCreateString(text.data(), static_cast<UINT32>(text.size()), &s_);
    }
    HSTRING get() const { return s_; }

private:
    HSTRING s_ = nullptr;
};

struct Failure {
    // Points at a string literal, so a Failure can be copied and kept without owning the text.
    const char* step;
    HRESULT result;
};

// A call that reports success but hands back no object is a failure too.
template <class T>
HRESULT checked(HRESULT hr, const ComRef<T>& out) {
    // S_OK with a null pointer becomes E_POINTER, while a failing code passes through unchanged.
    // Callers can therefore dereference the object after a single FAILED test.
    return SUCCEEDED(hr) && !out.get() ? E_POINTER : hr;
}

// Returns nothing on success, otherwise the step that failed and its code. The calling thread must
// already be in an apartment. The ComRef and HString locals clean up on every early return.
std::optional<Failure> show_toast(const ToastActivation& activation, const std::wstring& app_user_model_id,
                                  const std::wstring& document, const std::wstring& tag) {
    HString name;
    HRESULT hr = name.assign(kToastNotificationManagerClass);
    if (FAILED(hr)) return Failure{"WindowsCreateString", hr};
    ComRef<IToastNotificationManagerStatics> manager;
    hr = checked(activation.get_factory(name.get(), __uuidof(IToastNotificationManagerStatics), manager.put_void()),
                 manager);
    if (FAILED(hr)) return Failure{"ToastNotificationManager", hr};

    HString id;
    if (FAILED(hr = id.assign(app_user_model_id))) return Failure{"WindowsCreateString", hr};
    ComRef<IToastNotifier> notifier;
    hr = checked(manager->CreateToastNotifierWithId(id.get(), notifier.put()), notifier);
    if (FAILED(hr)) return Failure{"CreateToastNotifierWithId", hr};

    if (FAILED(hr = name.assign(kXmlDocumentClass))) return Failure{"WindowsCreateString", hr};
    ComRef<IInspectable> instance;
    hr = checked(activation.activate_instance(name.get(), instance.put()), instance);
    if (FAILED(hr)) return Failure{"XmlDocument", hr};
    // Two interfaces of one XmlDocument object: the text is loaded through this one, and the toast
    // factory takes the same document through IXmlDocument below.
    ComRef<IXmlDocumentIO> loader;
    if (FAILED(hr = checked(instance.query(loader), loader))) return Failure{"XmlDocument as IXmlDocumentIO", hr};
    HString xml;
    if (FAILED(hr = xml.assign(document))) return Failure{"WindowsCreateString", hr};
    if (FAILED(hr = loader->LoadXml(xml.get()))) return Failure{"LoadXml", hr};
    ComRef<IXmlDocument> content;
    if (FAILED(hr = checked(instance.query(content), content))) return Failure{"XmlDocument as IXmlDocument", hr};

    if (FAILED(hr = name.assign(kToastNotificationClass))) return Failure{"WindowsCreateString", hr};
    ComRef<IToastNotificationFactory> factory;
    hr = checked(activation.get_factory(name.get(), __uuidof(IToastNotificationFactory), factory.put_void()),
                 factory);
    if (FAILED(hr)) return Failure{"ToastNotification", hr};
    ComRef<IToastNotification> toast;
    hr = checked(factory->CreateToastNotification(content.get(), toast.put()), toast);
    if (FAILED(hr)) return Failure{"CreateToastNotification", hr};

    // Without a tag of its own a toast would replace another untagged one
    // still in Action Center.
    ComRef<IToastNotification2> tagged;
    if (FAILED(hr = checked(toast.query(tagged), tagged))) return Failure{"ToastNotification as IToastNotification2", hr};
    HString tag_text;
    if (FAILED(hr = tag_text.assign(tag))) return Failure{"WindowsCreateString", hr};
    // The tag has to be on the toast before Show, which is what hands it to the system.
    if (FAILED(hr = tagged->put_Tag(tag_text.get()))) return Failure{"put_Tag", hr};

    if (FAILED(hr = notifier->Show(toast.get()))) return Failure{"Show", hr};
    return std::nullopt;
}

std::uint32_t milliseconds_now() {
    const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
    // Keeps the low 32 bits only, so the value wraps about every 49.7 days: it tells runs apart
    // but cannot be read back as a time.
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count());
}

} // namespace

ToastActivation system_toast_activation() {
    return {
        [](HSTRING class_name, REFIID iid, void** factory) { return RoGetActivationFactory(class_name, iid, factory); },
        [](HSTRING class_name, IInspectable** instance) { return RoActivateInstance(class_name, instance); },
    };
}

std::string toast_tag(std::uint32_t run_id, std::uint32_t number) {
    char text[17];
    // Zero padding keeps the two numbers from running together: run 0x1A2B with toast 1 gives
    // "00001A2B00000001", 16 digits plus the terminator.
    std::snprintf(text, sizeof text, "%08X%08X", static_cast<unsigned>(run_id), static_cast<unsigned>(number));
    return text;
}

struct ToastNotifier::Worker {
    Worker(Notifier& fallback, ToastActivation activation)
        : fallback(&fallback), activation(std::move(activation)), run_id(milliseconds_now()) {}

    // On the worker: the toast, or the fallback when a step fails.
    void display(const Toast& toast) {
        std::optional<Failure> failed;
        // Starts as E_PENDING, itself a failure code, so WinRT is used only after RoInitialize has
        // succeeded on this thread.
        if (FAILED(apartment)) {
            failed = Failure{"RoInitialize", apartment};
        } else {
            // Both texts come from toast.hpp as valid UTF-8.
            failed = show_toast(activation, to_wide(toast.app_user_model_id).value_or(L""),
                                to_wide(toast.document).value_or(L""), to_wide(toast_tag(run_id, ++number)).value());
        }
        if (!failed) return;
        // Later failures still go to the fallback, but without another line.
        if (!told) {
            told = true;
            // Room for "0x", eight digits and the terminator, as in "0x80004003" for E_POINTER.
            char code[11];
            std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(failed->result));
            write_diagnostic_line(std::string("[notify] toast not shown (") + failed->step + " failed with " + code +
                                  "); showing notifications as tray balloons instead");
        }
        // Whether the balloon is displayed is not reported either.
        std::lock_guard lock(fallback_mutex);
        // The lock is held throughout the call, so the destructor cannot return while the fallback
        // is still in use here.
        if (fallback)
            (void)fallback->show(toast.title, toast.body ? std::optional<std::string_view>(*toast.body) : std::nullopt);
    }

    // The shell's, not the worker's: null once the notifier is gone, since
    // the shell may destroy the fallback right after it.
    std::mutex fallback_mutex;
    Notifier* fallback;
    const ToastActivation activation;
    const std::uint32_t run_id;
    // The worker thread's own: its apartment, the toasts' count, whether
    // the failure line was written.
    HRESULT apartment = E_PENDING;
    // Incremented before use, so the first toast is number 1; a toast that then fails still uses
    // up its number.
    std::uint32_t number = 0;
    bool told = false;
};

ToastNotifier::ToastNotifier(const Folders& folders, std::string identifier, std::shared_ptr<Worker> worker)
    : folders_(folders), identifier_(std::move(identifier)), worker_(std::move(worker)) {}

Result<std::unique_ptr<ToastNotifier>> ToastNotifier::create(const Folders& folders, std::string identifier,
                                                             Notifier& fallback, ToastActivation activation,
                                                             WorkerStart start) {
    std::unique_ptr<ToastNotifier> notifier(new ToastNotifier(
        folders, std::move(identifier), std::make_shared<Worker>(fallback, std::move(activation))));
    auto jobs = JobQueue::create(std::move(start));
    // The notifier is destroyed here with jobs_ still null, which its destructor allows for.
    if (!jobs) return fail("could not start the notification worker: " + jobs.error().message);
    notifier->jobs_ = std::move(*jobs);
    // The toast classes are agile and live in the multithreaded apartment;
    // the worker is the notifier's own thread, so nothing else decides its
    // apartment. Its first job enters it, its last leaves it.
    notifier->jobs_->post([worker = notifier->worker_] { worker->apartment = RoInitialize(RO_INIT_MULTITHREADED); });
    return notifier;
}

ToastNotifier::~ToastNotifier() {
    if (jobs_) {
        jobs_->post([worker = worker_] {
            // S_FALSE counts as success too and needs its RoUninitialize; a failed RoInitialize
            // must not be balanced.
            if (SUCCEEDED(worker->apartment)) RoUninitialize();
        });
        // Hands over what is queued, then stops the worker, or leaves it.
        jobs_.reset();
    }
    // Comes after the queue is stopped, so that toasts still queued can reach the fallback. If a
    // worker was left behind in the middle of a balloon call, this waits for that call to end.
    std::lock_guard lock(worker_->fallback_mutex);
    worker_->fallback = nullptr;
}

// Preparation errors go back to the caller; failures in the WinRT calls come later and are handled
// in display().
Status ToastNotifier::show(std::string_view title, std::optional<std::string_view> body) {
    auto prepared = notify::prepare_toast(folders_, identifier_, title, body);
    if (!prepared) return std::unexpected(prepared.error());
    Toast toast;
    toast.app_user_model_id = std::move(prepared->identity.app_user_model_id);
    toast.document = std::move(prepared->document);
    // Copied because the caller's views may no longer be valid when the job runs.
    toast.title = std::string(title);
    if (body) toast.body = std::string(*body);
    // The job holds the Worker rather than the notifier, so it may outlive the latter.
    jobs_->post([worker = worker_, toast = std::move(toast)] { worker->display(toast); });
    return {};
}

bool ToastNotifier::flush() { return jobs_->flush(); }

} // namespace velmora::windows_platform
