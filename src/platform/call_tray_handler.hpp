// Calls a tray handler from a backend's event dispatch, on the main thread.
// The handler is copied first because it may destroy the icon that holds it
// (the shell's "quit" does, a little later, and nothing forbids doing it at
// once), and nothing may unwind into the system's dispatch frames (GLib's or
// Win32's).
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "core/diagnostics.hpp"

namespace velmora {

template <typename Arg>
void call_tray_handler(const std::function<void(const Arg&)>& handler, const Arg& arg) noexcept {
    try {
        if (!handler) return;
        auto copy = handler;
        copy(arg);
    } catch (const std::exception& e) {
        write_diagnostic_line(std::string("[tray] a tray handler failed: ") + e.what());
    } catch (...) {
        write_diagnostic_line("[tray] a tray handler failed");
    }
}

} // namespace velmora
