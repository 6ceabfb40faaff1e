/*
 * Serves the file manager interface through a BusService and records each call in Impl::calls
 * before answering it with an empty reply. Calls are handled while the main context is pumped,
 * which wait_for() does until enough of them are recorded. The handler holds a raw pointer to the
 * Impl, which therefore has to outlive the service.
 */
#include "support/file_manager_stub.hpp"

#include "platform/linux/gobject_ptr.hpp"
#include "support/bus_service.hpp"
#include "support/child_process.hpp"

namespace velmora::testing_support {
namespace {

// All three methods take (ass), so one format string in the handler unpacks them.
constexpr const char* kIntrospection = R"xml(
<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowFolders">
      <arg name="URIs" type="as" direction="in"/>
      <arg name="StartupId" type="s" direction="in"/>
    </method>
    <method name="ShowItems">
      <arg name="URIs" type="as" direction="in"/>
      <arg name="StartupId" type="s" direction="in"/>
    </method>
    <method name="ShowItemProperties">
      <arg name="URIs" type="as" direction="in"/>
      <arg name="StartupId" type="s" direction="in"/>
    </method>
  </interface>
</node>
)xml";

} // namespace

struct FileManagerStub::Impl {
    std::vector<Call> calls;
    std::unique_ptr<BusService> service;  // last: its calls write to `calls`
};

FileManagerStub::FileManagerStub(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FileManagerStub::~FileManagerStub() = default;

Result<std::unique_ptr<FileManagerStub>> FileManagerStub::start() {
    auto impl = std::make_unique<Impl>();
    // Moving the unique_ptr into the stub leaves the Impl where it is, so this pointer still holds
    // after start() returns.
    Impl* raw = impl.get();
    auto service = BusService::start(
        "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", kIntrospection,
        [raw](const gchar*, const gchar* method, GVariant* params, GDBusMethodInvocation* invocation) {
            Call call{method, {}};
            GVariant* uris_raw = nullptr;
            const gchar* startup = nullptr;
            // @as hands over a reference, which the GVariantPtr below releases; &s only borrows
            // from params.
            g_variant_get(params, "(@as&s)", &uris_raw, &startup);
            linux_platform::GVariantPtr uris(uris_raw);
            GVariantIter iter;
            const gchar* uri = nullptr;
            g_variant_iter_init(&iter, uris.get());
            while (g_variant_iter_next(&iter, "&s", &uri)) call.uris.emplace_back(uri);
            raw->calls.push_back(std::move(call));
            g_dbus_method_invocation_return_value(invocation, nullptr);
        });
    if (!service) return std::unexpected(service.error());
    impl->service = std::move(*service);
    return std::unique_ptr<FileManagerStub>(new FileManagerStub(std::move(impl)));
}

std::vector<FileManagerStub::Call> FileManagerStub::calls() const { return impl_->calls; }

bool FileManagerStub::wait_for(std::size_t count, std::chrono::milliseconds timeout) {
    Impl* impl = impl_.get();
    // The count is a total since start(): after two calls, the next one is awaited with 3.
    return pump_until([impl, count] { return impl->calls.size() >= count; }, timeout);
}

} // namespace velmora::testing_support
