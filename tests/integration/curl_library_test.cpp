// The update client opens libcurl at its first request. On a machine whose
// libcurl.so.4 cannot be loaded the request fails and says why, and the
// process goes on: a child process in a mount namespace of its own, where an
// empty file stands in the library's place, shows it on the real dynamic
// loader.
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/http_client.hpp"

namespace velmora {
namespace {

// Where the dynamic loader finds libcurl.so.4 on this machine.
std::string library_path() {
    std::string out;
    if (FILE* p = popen("/sbin/ldconfig -p", "r")) {
        char line[1024];
        while (fgets(line, sizeof line, p)) {
            std::string text(line);
            const auto arrow = text.find(" => ");
            if (text.find("libcurl.so.4 ") != std::string::npos && arrow != std::string::npos &&
                text.find("x86-64") != std::string::npos && out.empty())
                out = text.substr(arrow + 4, text.find_last_not_of("\n") - arrow - 3);
        }
        pclose(p);
    }
    return out;
}

struct DroppedSink : HttpResponseSink {
    Status head(const HttpResponseHead&) override { return {}; }
    Status body(std::string_view) override { return {}; }
};

TEST(CurlLibrary, ARequestWithoutALoadableLibraryFailsSayingWhy) {
    if (geteuid() != 0) GTEST_SKIP() << "a mount namespace needs root";
    const std::string library = library_path();
    ASSERT_FALSE(library.empty()) << "ldconfig names no libcurl.so.4";
    const std::filesystem::path blank = std::filesystem::temp_directory_path() / "velmora-blank-library";
    std::ofstream(blank).close();

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipe_fds[0]);
        std::string said;
        if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount(blank.c_str(), library.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            said = "set-up failed";
        } else {
            linux_platform::CurlHttpClient client;
            HttpRequest request;
            request.url = "https://127.0.0.1:9/";
            DroppedSink sink;
            const Status sent = client.get(request, sink);
            said = sent ? "sent" : sent.error().message;
        }
        (void)!write(pipe_fds[1], said.data(), said.size());
        _exit(0);
    }
    close(pipe_fds[1]);
    std::string said;
    char buffer[1024];
    for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) > 0;) said.append(buffer, static_cast<std::size_t>(n));
    close(pipe_fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    std::filesystem::remove(blank);

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the process went on";
    EXPECT_NE(said.find("error sending request for url (https://127.0.0.1:9/)"), std::string::npos) << said;
    EXPECT_NE(said.find("cannot load libcurl.so.4: "), std::string::npos) << said;
}

} // namespace
} // namespace velmora
