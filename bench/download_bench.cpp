// Download throughput of the updater's HTTP client against the curl tool:
// the same file from the same loopback HTTPS server in the same run, turn
// about, the best of several runs each. Two pairs: the transport alone (the
// body dropped; curl writes to /dev/null), and the body held in memory by the
// updater's own package buffer (curl writes to a file in /dev/shm, also
// memory). On a virtual machine first-touch page faults of a few hundred MiB
// cost as much as the transfer, so only like is compared with like.
//
// usage: download_bench [MiB] [runs]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/bulk_memory.hpp"
#include "platform/linux/http_client.hpp"
#include "support/child_process.hpp"
#include "support/test_ca.hpp"
#include "support/update_server.hpp"
#include "updater/package_download.hpp"

using namespace velmora;
using namespace velmora::testing_support;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kPort = 47531;

// Only counts the body: the transport alone.
struct DroppingSink final : HttpResponseSink {
    std::size_t size = 0;
    Status head(const HttpResponseHead&) override { return {}; }
    Status body(std::string_view b) override {
        size += b.size();
        return {};
    }
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::size_t size = mib * 1024 * 1024;

    TestCa ca;
    auto files = std::filesystem::temp_directory_path() / "velmora-download-bench";
    std::filesystem::create_directories(files);
    {
        std::ofstream out(files / "package.bin", std::ios::binary);
        std::vector<char> block(1 << 20);
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 13);
        for (std::size_t done = 0; done < size; done += block.size()) out.write(block.data(), block.size());
    }
    UpdateServer server(files, {{kPort, ca.server_cert(), ca.server_key()}});
    const std::string url = "https://127.0.0.1:" + std::to_string(kPort) + "/files/package.bin";

    linux_platform::CurlHttpClient client(ca.ca_cert());
    HttpRequest request;
    request.url = url;
    request.headers = {{"Accept", "application/octet-stream"}};
    linux_platform::MappedBulkMemory memory;
    auto ours = [&](bool keep) -> double {
        std::size_t got_size = 0;
        std::string error;
        double took = 0;
        if (!keep) {
            DroppingSink sink;
            auto start = Clock::now();
            auto got = client.get(request, sink);
            took = seconds_since(start);
            if (!got) error = got.error().message;
            got_size = sink.size;
        } else {
            // Timed while the package is still held: releasing it is not
            // part of the download.
            auto start = Clock::now();
            auto got = updater::receive_package(request, client, memory);
            took = seconds_since(start);
            if (!got) error = got.error().message;
            else got_size = got->size();
        }
        if (!error.empty() || got_size != size) {
            std::fprintf(stderr, "download failed: %s\n", error.empty() ? "short body" : error.c_str());
            std::exit(1);
        }
        return took;
    };
    const std::string shm_file = "/dev/shm/velmora-download-bench.bin";
    auto curl = [&](const std::string& out) -> double {
        auto start = Clock::now();
        ChildProcess tool("/usr/bin/curl", {"-sSf", "--cacert", ca.ca_cert().string(), "-o", out, url}, {});
        auto code = tool.wait_exit(std::chrono::minutes(5));
        double took = seconds_since(start);
        std::filesystem::remove(shm_file);
        if (code != 0) {
            std::fprintf(stderr, "curl failed: %s\n", tool.stderr_text().c_str());
            std::exit(1);
        }
        return took;
    };
    double ours_drop = 1e9, ours_keep = 1e9, curl_drop = 1e9, curl_keep = 1e9;
    for (int run = 0; run < runs; ++run) {
        ours_drop = std::min(ours_drop, ours(false));
        curl_drop = std::min(curl_drop, curl("/dev/null"));
        ours_keep = std::min(ours_keep, ours(true));
        curl_keep = std::min(curl_keep, curl(shm_file));
    }
    std::filesystem::remove_all(files);

    const double mb = static_cast<double>(size) / 1e6;
    std::printf("update download, %zu MiB over loopback HTTPS (best of %d):\n", mib, runs);
    std::printf("  transport only: %.0f MB/s vs curl -o /dev/null %.0f MB/s = %.2f\u00d7 (goal \u2265 0.90\u00d7)\n",
                mb / ours_drop, mb / curl_drop, curl_drop / ours_drop);
    std::printf("  into memory:    %.0f MB/s vs curl -o /dev/shm  %.0f MB/s = %.2f\u00d7 (goal \u2265 0.90\u00d7)\n",
                mb / ours_keep, mb / curl_keep, curl_keep / ours_keep);
    return 0;
}
