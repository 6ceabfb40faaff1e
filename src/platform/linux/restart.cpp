#include "platform/linux/restart.hpp"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace velmora::linux_platform {

Status replace_process(const std::filesystem::path& program, const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    if (argv.empty()) argv.push_back(const_cast<char*>(program.c_str()));
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    return fail("cannot start " + program.string() + " again: " + std::strerror(errno));
}

} // namespace velmora::linux_platform
