// The file the diagnostic log for administrators is kept in (Linux:
// $XDG_STATE_HOME/<identifier>/velmora.log; Windows:
// %LOCALAPPDATA%\<identifier>\logs\velmora.log), created for the current
// user alone. What goes in and when the file is turned over is the log's
// (core/diagnostic_log.hpp), which calls this one line at a time.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.hpp"

namespace velmora {

class DiagnosticLogFile {
public:
    virtual ~DiagnosticLogFile() = default;
    // The file's size now; 0 when there is none yet.
    virtual Result<std::uint64_t> size() = 0;
    // Appends `text`, creating the file and its folder for the current user
    // alone when they do not exist.
    virtual Status append(std::string_view text) = 0;
    // The file becomes the previous one ("velmora.log.1", in place of the
    // one before); the next append starts a new file.
    virtual Status rotate() = 0;
};

} // namespace velmora
