// A broken promise of the code under test in a fuzz harness: the line goes
// to the log and libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <source_location>

namespace velmora::fuzzing {

inline void require(bool condition, std::source_location where = std::source_location::current()) {
    if (condition) return;
    std::fprintf(stderr, "broken promise at %s:%u\n", where.file_name(), static_cast<unsigned>(where.line()));
    std::abort();
}

} // namespace velmora::fuzzing
