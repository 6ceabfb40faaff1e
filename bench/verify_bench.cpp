// Verifying an update package against the minisign tool on the same files
// in the same run (best of several runs each), and the peak memory of a
// process that downloads that package from a loopback HTTPS server and
// verifies it, as the update flow does.
//
// usage: verify_bench [MiB] [runs]
//        verify_bench --download <url> <ca.pem> <pubkey base64> <signature base64>   (the measured child)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/linux/bulk_memory.hpp"
#include "platform/linux/http_client.hpp"
#include "support/files.hpp"
#include "support/base64.hpp"
#include "support/child_process.hpp"
#include "support/test_ca.hpp"
#include "support/update_server.hpp"
#include "updater/package_download.hpp"
#include "updater/package_verification.hpp"

using namespace velmora;
using namespace velmora::testing_support;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// The server in main listens on this port and the child's download address is built from it, so
// the port must be free on the machine.
constexpr int kPort = 47532;

// Reads this process's own high-water mark. strtol skips the blanks after the six-character label
// and stops at the unit; -1 means the line was not found.
long peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

// The version is the same one main signs into the trusted comment with minisign -t, so change the
// two together.
updater::UpdateOffer offer_for(const std::string& url, const std::string& signature) {
    updater::UpdateOffer o;
    o.version = "1.4.0";
    o.current_version = "0.1.2";
    o.download_url = url;
    o.signature = signature;
    return o;
}

// The endpoint only fills the settings: nothing in this program checks for an update, and the
// package address comes from the offer.
updater::Settings settings_for(const std::string& pubkey) {
    updater::Settings s;
    s.endpoints = {"https://127.0.0.1/"};
    s.pubkey = pubkey;
    return s;
}

// Runs in a process of its own so that the peak leaves out the package copy and the test server
// that main holds.
int download_child(char** argv) {
    linux_platform::CurlHttpClient http{fs::path(argv[3])};
    auto client = updater::UpdateClient::create(settings_for(argv[4]), "0.1.2", "Velmora", "velmora-desktop/0.1.2",
                                                {}, updater::BuildMark::of("linux", "x86_64", "deb"));
    linux_platform::MappedBulkMemory memory;
    auto got = updater::download_package(*client, offer_for(argv[2], argv[5]), http, memory);
    if (!got) {
        std::fprintf(stderr, "download failed: %s\n", got.error().message.c_str());
        return 1;
    }
    // Goes to stderr because main parses it from there. The peak is read after the download
    // returns and while the package is still held.
    std::fprintf(stderr, "peak_kib=%ld bytes=%zu\n", peak_kib(), got->size());
    return 0;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--download") return download_child(argv);
    const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
    const std::size_t size = mib << 20;

    const fs::path dir = fs::temp_directory_path() / "velmora-verify-bench";
    // Clears what an aborted run left behind; minisign -G refuses to overwrite an existing key
    // pair.
    fs::remove_all(dir);
    fs::create_directories(dir);
    {
        // The enclosing block closes the stream, so all bytes are flushed before minisign signs
        // the file.
        std::ofstream out(dir / "package.bin", std::ios::binary);
        std::vector<char> block(1 << 20);
        // Multiplication binds tighter than the shift, and the cast keeps the low eight bits: i =
        // 1 gives 1296111, stored as 0xEF.
        for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 2654435761u >> 11);
        for (std::size_t done = 0; done < size; done += block.size()) out.write(block.data(), block.size());
    }
    const std::string d = dir.string();
    // -W makes a key without a password, so nothing prompts. Signing leaves package.bin.minisig
    // beside the package.
    if (std::system(("minisign -G -W -p " + d + "/key.pub -s " + d + "/key.sec >/dev/null 2>&1 && minisign -S -s " +
                     d + "/key.sec -t 'version:1.4.0' -m " + d + "/package.bin >/dev/null 2>&1")
                        .c_str()) != 0) {
        std::fprintf(stderr, "minisign could not make the fixtures\n");
        return 1;
    }
    const std::string pubkey = base64(read_file(dir / "key.pub"));
    const std::string signature = base64(read_file(dir / "package.bin.minisig"));
    const std::string package = read_file(dir / "package.bin");
    const auto settings = settings_for(pubkey);
    const auto offer = offer_for("https://127.0.0.1/", signature);
    std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(package.data()), package.size());

    // Start values above any real time, so the first run replaces them: 0.30, 0.28 and 0.31 s
    // leave 0.28.
    double ours = 1e9, tool = 1e9;
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        auto ok = updater::verify_package(settings, offer, bytes);
        ours = std::min(ours, seconds_since(start));
        if (!ok) {
            std::fprintf(stderr, "verification failed: %s\n", ok.error().message.c_str());
            return 1;
        }
        // Started before the spawn, so the tool's time includes process start and reading the
        // files, while ours covers bytes already in memory.
        start = Clock::now();
        ChildProcess minisign("/usr/bin/minisign",
                              {"-Vq", "-p", d + "/key.pub", "-x", d + "/package.bin.minisig", "-m", d + "/package.bin"},
                              {});
        if (minisign.wait_exit(std::chrono::minutes(5)) != 0) {
            std::fprintf(stderr, "minisign -V failed: %s\n", minisign.stderr_text().c_str());
            return 1;
        }
        tool = std::min(tool, seconds_since(start));
    }

    TestCa ca;
    UpdateServer server(dir, {{kPort, ca.server_cert(), ca.server_key()}});
    // Starts this same program again; the five arguments plus its name make the argc of 6 that
    // main tests for.
    ChildProcess child(argv[0],
                       {"--download", "https://127.0.0.1:" + std::to_string(kPort) + "/files/package.bin",
                        ca.ca_cert().string(), pubkey, signature},
                       {});
    auto code = child.wait_exit(std::chrono::minutes(5));
    const std::string report = child.stderr_text();
    // Only after the child has exited, since the server hands out the package from this directory.
    fs::remove_all(dir);
    if (code != 0) {
        std::fprintf(stderr, "%s", report.c_str());
        return 1;
    }
    // 9 is the length of "peak_kib="; strtol stops at the space before "bytes=". An exit code of 0
    // means the child got past printing that line.
    const long peak = std::strtol(report.c_str() + report.find("peak_kib=") + 9, nullptr, 10);

    std::printf("update package of %zu MiB (prehashed minisign signature; best of %d):\n", mib, runs);
    std::printf("  verify in memory: %.3f s vs minisign -V %.3f s = %.2f\u00d7 minisign's time (goal \u2264 1.10\u00d7)\n",
                ours, tool, ours / tool);
    // The peak is in KiB and the size in bytes, hence the 1024: 281600 KiB for a 256 MiB package
    // is 1.074.
    std::printf("  download + verify, peak memory of the process: %ld KiB = %.3f\u00d7 the package (goal \u2264 1.10\u00d7)\n",
                peak, static_cast<double>(peak) * 1024 / static_cast<double>(size));
    return 0;
}
