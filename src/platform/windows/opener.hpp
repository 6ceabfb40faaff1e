// Windows hand-over to the default handler: ShellExecuteExW with no verb (the
// scheme's default action), the address as the file, no parameters, no
// working directory, shown normally.
//
// Windows puts the address into the registered handler's command line
// ("handler.exe" "%1") as text: a quote or a space in it would end the
// handler's argument and add arguments of the page's choosing. So the
// address is handed over re-serialised the way browsers hand addresses to
// other programs (handler_address).
//
// The calling thread should have COM initialised as a single-threaded
// apartment, as the shell's main thread does: some handlers are COM objects.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/opener.hpp"

namespace velmora::windows_platform {

// The longest address handed over, once encoded.
inline constexpr std::size_t kMaxHandlerAddress = 2048;

// `address` with every byte percent-encoded (%XX, upper-case) except ASCII
// letters and digits, the URL's unreserved marks -._~, its delimiters
// !$&'()*+,;=:/?#[]@ and a '%' that begins a valid escape. So no quote,
// space, control character, backslash or <>^|`{} reaches a command line,
// nor any character beyond ASCII (an ANSI handler's "best fit" conversion
// would turn some of them into quotes). Fails for an address longer than
// kMaxHandlerAddress once encoded.
Result<std::string> handler_address(std::string_view address);

class ShellOpener final : public Opener {
public:
    // Hands over handler_address(address); its refusal is the error.
    Status open(std::string_view address) override;
};

} // namespace velmora::windows_platform
