// Shows a file to the user in its folder: the desktop's file manager selects
// it (org.freedesktop.FileManager1.ShowItems on the session bus, which
// starts the file manager where the desktop provides one); where no file
// manager answers, the folder is handed to the opener (GIO's default
// application for a folder). Main thread; returns at once.
#pragma once

#include <filesystem>

#include "platform/opener.hpp"

namespace velmora::linux_platform {

// `opener` must outlive the call's answer (the shell's, which lives as long
// as the process). A failure of both ways writes one "[downloads]" line.
void reveal_in_folder(const std::filesystem::path& file, Opener& opener);

} // namespace velmora::linux_platform
