#include "support/recording_handler.hpp"

#include <fstream>
#include <stdexcept>

#include "support/child_process.hpp"
#include "support/files.hpp"

namespace velmora::testing_support {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEntryName = "velmora-test-address-recorder.desktop";

void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out << text;
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

} // namespace

RecordingHandler::RecordingHandler(const TempHome& home, const std::vector<std::string>& schemes)
    : data_dirs_(home.path() / "share"), record_(home.path() / "opened-addresses.txt") {
    // The machine's data folders minus applications/: themes, icons, the MIME
    // database and GSettings schemas stay, the browser's desktop entry goes.
    fs::create_directories(data_dirs_);
    for (const auto& entry : fs::directory_iterator("/usr/share"))
        if (entry.path().filename() != "applications")
            fs::create_directory_symlink(entry.path(), data_dirs_ / entry.path().filename());

    // One address per line, as the handler is given it (%u: one per start).
    const fs::path program = home.path() / "bin" / "record-address";
    write_text(program, "#!/bin/sh\nfor address in \"$@\"; do printf '%s\\n' \"$address\" >> '" +
                            record_.string() + "'; done\n");
    fs::permissions(program, fs::perms::owner_all);

    std::string types;
    std::string defaults = "[Default Applications]\n";
    for (const std::string& scheme : schemes) {
        const std::string type = scheme.find('/') == std::string::npos ? "x-scheme-handler/" + scheme : scheme;
        types += type + ";";
        defaults += type + "=" + kEntryName + "\n";
    }
    // The folders TempHome::env() names.
    write_text(home.path() / "data" / "applications" / kEntryName,
               "[Desktop Entry]\nType=Application\nName=Address recorder\nNoDisplay=true\nExec=" +
                   program.string() + " %u\nMimeType=" + types + "\n");
    write_text(home.path() / "config" / "mimeapps.list", defaults);
}

std::map<std::string, std::string> RecordingHandler::env() const {
    return {{"XDG_DATA_DIRS", data_dirs_.string()},
            // GIO would ask a desktop portal instead of reading the defaults.
            {"GTK_USE_PORTAL", "0"}};
}

std::vector<std::string> RecordingHandler::addresses() const {
    std::vector<std::string> lines;
    std::istringstream in(read_file(record_));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<std::string> RecordingHandler::wait_for(std::size_t count, std::chrono::milliseconds timeout) const {
    pump_until([&] { return addresses().size() >= count; }, timeout);
    return addresses();
}

} // namespace velmora::testing_support
