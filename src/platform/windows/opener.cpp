#include "platform/windows/opener.hpp"

#include <windows.h>
#include <shellapi.h>

#include "platform/windows/text.hpp"

namespace velmora::windows_platform {
namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

bool kept_as_is(char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("-._~!$&'()*+,;=:/?#[]@").find(c) != std::string_view::npos;
}

} // namespace

Result<std::string> handler_address(std::string_view address) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(address.size());
    for (std::size_t i = 0; i < address.size(); ++i) {
        const char c = address[i];
        const bool escape = c == '%' && i + 2 < address.size() && is_hex(address[i + 1]) && is_hex(address[i + 2]);
        if (kept_as_is(c) || escape) {
            out += c;
        } else {
            const auto byte = static_cast<unsigned char>(c);
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        }
    }
    if (out.size() > kMaxHandlerAddress)
        return fail("the address is longer than " + std::to_string(kMaxHandlerAddress) + " characters");
    return out;
}

Status ShellOpener::open(std::string_view address) {
    auto encoded = handler_address(address);
    if (!encoded) return std::unexpected(encoded.error());
    auto file = to_wide(*encoded);
    if (!file) return std::unexpected(file.error());
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // NOASYNC: the hand-over is finished when the call returns, so nothing
    // of it is lost if the process exits soon after. FLAG_NO_UI: a failure
    // comes back to the caller, who reports it, instead of as a system error
    // box that would hold the web view's new-window request until dismissed.
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.hwnd = nullptr;
    info.lpVerb = nullptr;
    info.lpFile = file->c_str();
    info.lpParameters = nullptr;
    info.lpDirectory = nullptr;
    info.nShow = SW_SHOWNORMAL;
    if (!ShellExecuteExW(&info)) return fail(system_message(GetLastError()));
    return {};
}

} // namespace velmora::windows_platform
