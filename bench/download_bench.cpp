// Download throughput of the updater's HTTP client against the curl tool:
// the same file from the same loopback HTTPS server in the same run, turn
// about, the best of several runs each. Two pairs: the transport alone (the
// body dropped; curl writes to /dev/null), and the body held in memory by the
// updater's own package buffer (curl writes to a file in /dev/shm, also
// memory). On a virtual machine first-touch page faults of a few hundred MiB
// cost as much as the transfer, so only like is compared with like.
//
// The figure with the goal is timed from the answer's first byte to its last
// on both sides: curl's own timings (time_starttransfer to time_total) and,
// for the shell's client, the arrival of the answer's head to the end of the
// transfer. The whole request is printed too, but it is not like for like:
// curl's is a new process (its start-up, loading the CA file, a new TLS
// handshake), the shell's a request in a process that is running already.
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

// The shell's client, noting when the answer's head arrived.
class HeadTimingClient final : public HttpClient {
public:
    explicit HeadTimingClient(const HttpClient& inner) : inner_(inner) {}
    Status get(const HttpRequest& request, HttpResponseSink& sink) const override {
        struct Noting final : HttpResponseSink {
            Noting(HttpResponseSink& passed_to, Clock::time_point& noted) : inner(passed_to), at(noted) {}
            Status head(const HttpResponseHead& h) override {
                at = Clock::now();
                return inner.head(h);
            }
            Status body(std::string_view b) override { return inner.body(b); }
            HttpResponseSink& inner;
            Clock::time_point& at;
        } noting(sink, head_at);
        return inner_.get(request, noting);
    }
    mutable Clock::time_point head_at;

private:
    const HttpClient& inner_;
};

// One download's times: from the answer's first byte to its last, and the
// whole request.
struct Timing {
    double transfer = 1e9;
    double request = 1e9;
    void keep_best(const Timing& t) {
        transfer = std::min(transfer, t.transfer);
        request = std::min(request, t.request);
    }
};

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

    linux_platform::CurlHttpClient curl_client(ca.ca_cert());
    HeadTimingClient client(curl_client);
    HttpRequest request;
    request.url = url;
    request.headers = {{"Accept", "application/octet-stream"}};
    linux_platform::MappedBulkMemory memory;
    auto ours = [&](bool keep) -> Timing {
        std::size_t got_size = 0;
        std::string error;
        Timing timing;
        auto start = Clock::now();
        if (!keep) {
            DroppingSink sink;
            auto got = client.get(request, sink);
            timing.request = seconds_since(start);
            if (!got) error = got.error().message;
            got_size = sink.size;
        } else {
            // Timed while the package is still held: releasing it is not
            // part of the download.
            auto got = updater::receive_package(request, client, memory);
            timing.request = seconds_since(start);
            if (!got) error = got.error().message;
            else got_size = got->size();
        }
        if (!error.empty() || got_size != size) {
            std::fprintf(stderr, "download failed: %s\n", error.empty() ? "short body" : error.c_str());
            std::exit(1);
        }
        timing.transfer = timing.request - std::chrono::duration<double>(client.head_at - start).count();
        return timing;
    };
    const std::string shm_file = "/dev/shm/velmora-download-bench.bin";
    auto curl = [&](const std::string& out) -> Timing {
        auto start = Clock::now();
        ChildProcess tool("/usr/bin/curl",
                          {"-sSf", "--cacert", ca.ca_cert().string(), "-o", out, "-w",
                           "%{stderr}%{time_starttransfer} %{time_total}\n", url},
                          {});
        auto code = tool.wait_exit(std::chrono::minutes(5));
        Timing timing;
        timing.request = seconds_since(start);
        std::filesystem::remove(shm_file);
        const std::string said = tool.stderr_text();
        double first_byte = 0, total = 0;
        const std::size_t line = said.rfind('\n', said.size() >= 2 ? said.size() - 2 : 0);
        if (code != 0 ||
            std::sscanf(said.c_str() + (line == std::string::npos ? 0 : line + 1), "%lf %lf", &first_byte,
                        &total) != 2) {
            std::fprintf(stderr, "curl failed: %s\n", said.c_str());
            std::exit(1);
        }
        timing.transfer = total - first_byte;
        return timing;
    };
    Timing ours_drop, ours_keep, curl_drop, curl_keep;
    for (int run = 0; run < runs; ++run) {
        ours_drop.keep_best(ours(false));
        curl_drop.keep_best(curl("/dev/null"));
        ours_keep.keep_best(ours(true));
        curl_keep.keep_best(curl(shm_file));
    }
    std::filesystem::remove_all(files);

    const double mb = static_cast<double>(size) / 1e6;
    std::printf("update download, %zu MiB over loopback HTTPS (best of %d), from the answer's first byte to its last:\n",
                mib, runs);
    std::printf("  transport only: %.0f MB/s vs curl -o /dev/null %.0f MB/s = %.2f\u00d7 (goal \u2265 0.90\u00d7)\n",
                mb / ours_drop.transfer, mb / curl_drop.transfer, curl_drop.transfer / ours_drop.transfer);
    std::printf("  into memory:    %.0f MB/s vs curl -o /dev/shm  %.0f MB/s = %.2f\u00d7 (goal \u2265 0.90\u00d7)\n",
                mb / ours_keep.transfer, mb / curl_keep.transfer, curl_keep.transfer / ours_keep.transfer);
    std::printf("  the whole request, the shell's client in its running process vs curl as a new process:\n");
    std::printf("    transport only: %.3f s vs %.3f s;  into memory: %.3f s vs %.3f s\n", ours_drop.request,
                curl_drop.request, ours_keep.request, curl_keep.request);
    return 0;
}
