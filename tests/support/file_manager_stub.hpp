// A stand-in for the desktop's file manager on the private session bus: it
// owns org.freedesktop.FileManager1 over a connection of its own, as a file
// manager would from its own process, and writes down the addresses of every
// ShowItems and ShowFolders call. It shows nothing.
//
// Main thread of the test; calls are answered from the GLib default main
// context, which wait_for() pumps.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "core/error.hpp"

namespace velmora::testing_support {

class FileManagerStub {
public:
    struct Call {
        std::string method;  // "ShowItems" or "ShowFolders"
        std::vector<std::string> uris;
    };

    static Result<std::unique_ptr<FileManagerStub>> start();
    ~FileManagerStub();
    FileManagerStub(const FileManagerStub&) = delete;
    FileManagerStub& operator=(const FileManagerStub&) = delete;

    std::vector<Call> calls() const;
    // True once at least `count` calls have arrived.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout);

    struct Impl;

private:
    explicit FileManagerStub(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace velmora::testing_support
