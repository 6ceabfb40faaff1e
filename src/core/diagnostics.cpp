/*
 * Sends diagnostic lines to standard error and then to an installable sink, and log records to an
 * installable receiver. Sink and receiver have separate mutexes, each held while its callback
 * runs.
 */
#include "core/diagnostics.hpp"

#include <cstdio>
#include <mutex>
#include <string>

namespace velmora {
namespace {

std::mutex& receiver_mutex() {
    static std::mutex m;
    return m;
}

LogReceiver& receiver() {
    static LogReceiver r;
    return r;
}

std::mutex& sink_mutex() {
    static std::mutex m;
    return m;
}

LineSink& sink() {
    static LineSink s;
    return s;
}

} // namespace

void write_diagnostic_line(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    // One write per line so that lines from two threads never interleave.
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
    std::lock_guard lock(sink_mutex());
    if (sink()) sink()(line);
}

void set_line_sink(LineSink s) {
    // Waits for a running sink call to finish, so the old sink is no longer in use once this
    // returns.
    std::lock_guard lock(sink_mutex());
    sink() = std::move(s);
}

void set_log_receiver(LogReceiver r) {
    std::lock_guard lock(receiver_mutex());
    receiver() = std::move(r);
}

void log_record(LogLevel level, std::string_view message) {
    std::lock_guard lock(receiver_mutex());
    if (receiver()) receiver()(level, message);
}

} // namespace velmora
