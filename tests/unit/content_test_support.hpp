// Helpers shared by the built-in content tests: hand-made asset tables,
// a predictable random source and a capture of the diagnostic log.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "content/asset_table.hpp"
#include "core/diagnostics.hpp"
#include "platform/random.hpp"

namespace velmora::content_test {

// A Brotli stream that holds `bytes` uncompressed: stream header WBITS=16,
// one uncompressed meta-block, then an empty last meta-block (RFC 7932
// sections 9.1 and 9.2). Hand-made tables need no encoder this way.
inline std::string brotli_stored(std::string_view bytes) {
    if (bytes.empty()) return std::string("\x06", 1);  // WBITS bit 0, ISLAST, ISLASTEMPTY
    if (bytes.size() > 65536) throw std::length_error("one meta-block holds at most 64 KiB");
    // bit 0: WBITS=16; bit 1: ISLAST=0; bits 2-3: MNIBBLES=4; bits 4-19:
    // MLEN-1; bit 20: ISUNCOMPRESSED; bits 21-23: zero padding.
    const std::uint32_t header = (static_cast<std::uint32_t>(bytes.size() - 1) << 4) | (1u << 20);
    std::string out;
    out += static_cast<char>(header & 0xFF);
    out += static_cast<char>((header >> 8) & 0xFF);
    out += static_cast<char>((header >> 16) & 0xFF);
    out += bytes;
    out += '\x03';  // ISLAST, ISLASTEMPTY
    return out;
}

// Gives the listed numbers as nonces, in order; fails once they run out.
// Any thread.
class SequenceRandom : public Random {
public:
    explicit SequenceRandom(std::vector<std::uint64_t> values) : values_(std::move(values)) {}

    Status fill(std::span<std::uint8_t> out) override {
        std::lock_guard lock(mutex_);
        if (out.size() != 8) return fail("expected a request for 8 bytes");
        if (next_ == values_.size()) return fail("random source exhausted");
        std::uint64_t v = values_[next_++];
        // Big-endian, so the nonce reads as the listed number.
        for (std::size_t i = 8; i-- > 0;) {
            out[i] = static_cast<std::uint8_t>(v & 0xFF);
            v >>= 8;
        }
        return {};
    }

    std::size_t calls() const {
        std::lock_guard lock(mutex_);
        return next_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::uint64_t> values_;
    std::size_t next_ = 0;
};

struct LogEntry {
    LogLevel level;
    std::string message;
    bool operator==(const LogEntry&) const = default;
};

inline void PrintTo(const LogEntry& e, std::ostream* os) {
    *os << (e.level == LogLevel::Debug ? "debug: " : "error: ") << e.message;
}

// Records the diagnostic log while it lives.
class LogCapture {
public:
    LogCapture() {
        set_log_receiver([this](LogLevel level, std::string_view message) {
            entries_.push_back({level, std::string(message)});
        });
    }
    ~LogCapture() { set_log_receiver({}); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<LogEntry>& entries() const { return entries_; }

private:
    std::vector<LogEntry> entries_;
};

inline std::optional<std::string> header(
    const std::vector<std::pair<std::string, std::string>>& headers, std::string_view name) {
    std::optional<std::string> found;
    for (const auto& [n, v] : headers) {
        if (n != name) continue;
        if (found) throw std::logic_error("header sent twice: " + n);
        found = v;
    }
    return found;
}

} // namespace velmora::content_test
