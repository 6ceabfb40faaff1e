// Two outlets for things nobody is shown:
//  - diagnostic lines on standard error ("[autostart] ..."), always written,
//    and to a sink the shell installs (the diagnostic log for
//    administrators, core/diagnostic_log.hpp);
//  - the diagnostic log (debug/error records), which has no receiver in the
//    shipped shell, so its records are dropped unless a test installs one.
// Any thread may call both.
#pragma once

#include <functional>
#include <string_view>

namespace velmora {

// Writes one line (a newline is appended) to standard error, then hands it
// to the line sink.
void write_diagnostic_line(std::string_view line);

using LineSink = std::function<void(std::string_view line)>;

// Installs (or, with an empty function, removes) the line sink. It is
// called one line at a time, on the thread that wrote the line, and must
// not write diagnostic lines itself.
void set_line_sink(LineSink sink);

enum class LogLevel { Debug, Error };

using LogReceiver = std::function<void(LogLevel, std::string_view)>;

// Installs (or, with an empty function, removes) the receiver of log records.
void set_log_receiver(LogReceiver receiver);

void log_record(LogLevel level, std::string_view message);

} // namespace velmora
