// A stand-in for the user's browser, mail program and dialler: a desktop entry
// in a TempHome's XDG data folder that claims x-scheme-handler/<scheme> for
// the given schemes, made their default in the home's mimeapps.list, whose
// program appends each address it is started with to a file. The data folders
// it gives the shell are a view of /usr/share without its applications, so no
// program of the machine (a real browser) can be chosen for an address, and a
// scheme it does not claim has no handler at all. Nothing leaves the machine.
#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_home.hpp"

namespace velmora::testing_support {

class RecordingHandler {
public:
    // Each of `schemes` is a scheme ("https"), or a content type with its
    // '/' ("inode/directory": folders) that the handler claims as well.
    RecordingHandler(const TempHome& home, const std::vector<std::string>& schemes);

    // To add to the home's: XDG_DATA_DIRS (the view), portals off.
    std::map<std::string, std::string> env() const;

    // Every address recorded so far, oldest first.
    std::vector<std::string> addresses() const;
    // Waits (pumping the GLib main context) until at least `count` addresses
    // were recorded; returns what was recorded by then.
    std::vector<std::string> wait_for(std::size_t count, std::chrono::milliseconds timeout) const;

private:
    std::filesystem::path data_dirs_;
    std::filesystem::path record_;
};

} // namespace velmora::testing_support
