/*
 * Reads the text once from left to right with a cursor and reports the first rule it breaks. The
 * grammar comes first, with the offset's range tested as soon as it is read, and the ranges of
 * date and time follow once the whole text has matched. So "2026-13-01" is reported for its shape,
 * not its month. Nothing is kept of the parsed value.
 */
#include "updater/rfc3339.hpp"

#include <chrono>

namespace velmora::updater {
namespace {

class Reader {
public:
    explicit Reader(std::string_view text) : text_(text) {}

    bool at_end() const { return at_ == text_.size(); }
    // The '\0' at the end equals no digit and no separator asked for here, so callers need no end
    // test of their own.
    char peek() const { return at_end() ? '\0' : text_[at_]; }
    bool take(char c) {
        if (peek() != c) return false;
        ++at_;
        return true;
    }
    bool take_any(std::string_view set) {
        if (at_end() || set.find(text_[at_]) == std::string_view::npos) return false;
        ++at_;
        return true;
    }
    // Exactly `n` digits as a number; -1 when they are not there.
    int digits(int n) {
        // A failure leaves the cursor behind the digits already read, so the caller must give up,
        // not try another form. The widths used are 2 and 4, which keeps the value at 9999 or
        // less.
        int value = 0;
        for (int i = 0; i < n; ++i) {
            char c = peek();
            if (c < '0' || c > '9') return -1;
            value = value * 10 + (c - '0');
            ++at_;
        }
        return value;
    }
    bool digit_run() {
        std::size_t start = at_;
        while (peek() >= '0' && peek() <= '9') ++at_;
        return at_ > start;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

constexpr const char* kShape = "expected a date-time like 2026-12-14T09:30:00Z or 2026-12-14T09:30:00+01:00";

} // namespace

Status check_rfc3339(std::string_view text) {
    Reader r(text);
    const int year = r.digits(4);
    if (year < 0 || !r.take('-')) return fail(kShape);
    const int month = r.digits(2);
    if (month < 0 || !r.take('-')) return fail(kShape);
    const int day = r.digits(2);
    if (day < 0 || !r.take_any("Tt")) return fail(kShape);
    const int hour = r.digits(2);
    if (hour < 0 || !r.take(':')) return fail(kShape);
    const int minute = r.digits(2);
    if (minute < 0 || !r.take(':')) return fail(kShape);
    const int second = r.digits(2);
    if (second < 0) return fail(kShape);
    // A fraction is optional, but a point needs at least one digit after it: "30Z" and "30.5Z"
    // pass, "30.Z" fails.
    if (r.take('.') && !r.digit_run()) return fail(kShape);
    if (!r.take_any("Zz")) {
        if (!r.take_any("+-")) return fail(kShape);
        const int offset_hour = r.digits(2);
        if (offset_hour < 0 || !r.take(':')) return fail(kShape);
        const int offset_minute = r.digits(2);
        if (offset_minute < 0) return fail(kShape);
        if (offset_hour > 23 || offset_minute > 59) return fail("the time-zone offset is out of range");
    }
    if (!r.at_end()) return fail("unexpected text after the date-time");
    // Tested before the date below, which would otherwise report a bad month as a bad day.
    if (month < 1 || month > 12) return fail("the month is out of range");
    using namespace std::chrono;
    // ok() knows the length of each month and the leap years: 2024-02-29 passes, 2026-02-29 does
    // not.
    if (!year_month_day(std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                        std::chrono::day(static_cast<unsigned>(day)))
             .ok())
        return fail("the day is out of range");
    // A second of 60 is the leap second; hour 24 is refused.
    if (hour > 23 || minute > 59 || second > 60) return fail("the time is out of range");
    return {};
}

} // namespace velmora::updater
