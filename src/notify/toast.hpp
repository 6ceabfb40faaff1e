// What the Windows notifier hands to the system's toast notifier: the toast
// document (XML) and the application identity it is raised under. Pure text
// work, so that it is the same code whatever toast API sits below it. Any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/folders.hpp"

namespace velmora::notify {

// A development build has no registered identity of its own, so its toasts
// borrow the one Windows PowerShell is registered with.
inline constexpr std::string_view kPowerShellAppUserModelId =
    "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe";

// True for the folders a development build runs from: "...\target\debug" and
// "...\target\release". A test on the end of the text, with backslashes as
// separators, exactly as written.
bool is_development_build_folder(std::string_view folder);

struct ToastIdentity {
    // False for a development build: the toast sets no identity and Windows
    // raises it under the PowerShell one (app_user_model_id says which).
    bool identity_set = true;
    std::string app_user_model_id;
};

// From the executable's full path (Windows path text, UTF-8): the
// application identifier, unless the executable's folder is a development
// build folder.
ToastIdentity toast_identity(std::string_view executable_path, std::string_view identifier);

// <toast duration="short"> with the ToastGeneric binding: text 1 the title,
// text 2 empty, text 3 the body (empty when there is none), silent audio, no
// image, no actions. The texts are escaped so that nothing in them can become
// markup, and characters XML cannot carry are replaced by U+FFFD, as are
// ill-formed UTF-8 sequences.
std::string toast_document(std::string_view title, std::optional<std::string_view> body);

struct Toast {
    ToastIdentity identity;
    std::string document;
};

// Everything the Windows notifier needs before display. Fails only when the
// executable's path cannot be determined, with the system's message for it.
Result<Toast> prepare_toast(const Folders& folders, std::string_view identifier, std::string_view title,
                            std::optional<std::string_view> body);

} // namespace velmora::notify
