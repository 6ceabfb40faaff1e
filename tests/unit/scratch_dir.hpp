// A fresh, empty folder for one unit test, under the system's temporary
// folder, on Linux and Windows alike; removed when the object goes.
#pragma once

#include <filesystem>
#include <random>
#include <string>

namespace velmora::testing_support {

class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix) {
        std::random_device rd;
        for (;;) {
            auto candidate = std::filesystem::temp_directory_path() / (prefix + "-" + std::to_string(rd()));
            // create_directory is false when the name is taken: try another.
            if (std::filesystem::create_directory(candidate)) {
                path_ = candidate;
                return;
            }
        }
    }
    ~ScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace velmora::testing_support
