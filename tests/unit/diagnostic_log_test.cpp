// What the diagnostic log writes of a line: its time stamp, and every
// address cut to its origin; and when it turns the file over (an in-memory
// file: the real ones are tested in tests/integration/diagnostic_log_test.cpp
// and under Wine).
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/diagnostic_log.hpp"

namespace velmora {
namespace {

TEST(DiagnosticLogTest, AddressesAreCutToTheirOrigin) {
    struct Case {
        std::string line;
        std::string logged;
    };
    const Case cases[] = {
        {"[links] could not open https in the browser: Failed to open https://clinic.example/patients/4711?name=Jane#x",
         "[links] could not open https in the browser: Failed to open https://clinic.example"},
        {"[updater] check failed: error sending request for url "
         "(https://app.velmora.example/api/desktop/updates?version=0.1.2&target=linux): connection refused",
         "[updater] check failed: error sending request for url (https://app.velmora.example): connection refused"},
        {"quoted \u201Chttps://h.example:8443/a b\u201D and 'http://h2/x'", "quoted \u201Chttps://h.example:8443 b\u201D and 'http://h2'"},
        {"user and password go: https://jane:secret@proxy.example:3128/x", "user and password go: https://proxy.example:3128"},
        {"IPv6 hosts stay whole: http://[::1]:47443/p?q", "IPv6 hosts stay whole: http://[::1]:47443"},
        {"no host: mailto:jane.doe@clinic.example?subject=results, tel:+15551234", "no host: mailto: tel:"},
        {"MAILTO:jane@x and data:text/plain,secret", "MAILTO: and data:"},
        {"file:///home/jane/Downloads/results.pdf", "file://"},
        {"blob:https://app.velmora.example/5e0c", "blob:"},
        {"velmora://app/index.html?target=https://x/y", "velmora://app"},
        // Nothing that is no address changes.
        {"[autostart] could not change the setting: C:\\Users\\jane: Access is denied.",
         "[autostart] could not change the setting: C:\\Users\\jane: Access is denied."},
        {"[webview] 0x80070002: The system cannot find the file. at 14:55:02", "[webview] 0x80070002: The system cannot find the file. at 14:55:02"},
        {"[policy] HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Corvantis\\Velmora\\Autostart is ignored: not 2",
         "[policy] HKEY_LOCAL_MACHINE\\SOFTWARE\\Policies\\Corvantis\\Velmora\\Autostart is ignored: not 2"},
        {"the proxy 10.0.0.1:3128 refused", "the proxy 10.0.0.1:3128 refused"},
        {"https://", "https://"},
        {"tel:", "tel:"},
    };
    for (const Case& c : cases) EXPECT_EQ(cut_addresses(c.line), c.logged) << c.line;
}

TEST(DiagnosticLogTest, TimeStampsAreUtcToTheMillisecond) {
    using namespace std::chrono;
    const sys_days day = year{2025} / January / 3;
    EXPECT_EQ(log_time_stamp(day + hours(14) + minutes(55) + seconds(2) + milliseconds(7)), "2025-01-03T14:55:02.007Z");
    EXPECT_EQ(log_time_stamp(sys_days(year{1999} / December / 31) + hours(23) + minutes(59) + seconds(59) +
                             milliseconds(999)),
              "1999-12-31T23:59:59.999Z");
}

// An in-memory file that records its turn-overs.
struct MemoryFile final : DiagnosticLogFile {
    std::string* current;
    std::vector<std::string>* previous;
    bool* refuse;
    Result<std::uint64_t> size() override { return current->size(); }
    Status append(std::string_view text) override {
        if (*refuse) return fail("disk full");
        current->append(text);
        return {};
    }
    Status rotate() override {
        if (*refuse) return fail("disk full");
        previous->push_back(*current);
        current->clear();
        return {};
    }
};

TEST(DiagnosticLogTest, TheFileIsTurnedOverBeforeALineWouldTakeItPastItsBound) {
    std::string current;
    std::vector<std::string> previous;
    bool refuse = false;
    auto file = std::make_unique<MemoryFile>();
    file->current = &current;
    file->previous = &previous;
    file->refuse = &refuse;
    const auto at = std::chrono::sys_days(std::chrono::year{2025} / 1 / 3);
    DiagnosticLog log(std::move(file), [at] { return at; });

    // 25 bytes of time stamp and space, the line, a line end.
    const std::string line(1000 - 26, 'x');
    const std::string record = "2025-01-03T00:00:00.000Z " + line + "\n";
    ASSERT_EQ(record.size(), 1000u);
    for (int i = 0; i < 1048; ++i) log.write(line);
    EXPECT_EQ(current.size(), 1048u * 1000u);
    EXPECT_TRUE(previous.empty());
    // 1048 of them fit into 1 MiB (1,048,576 bytes), the next does not.
    log.write(line);
    ASSERT_EQ(previous.size(), 1u);
    EXPECT_EQ(previous[0].size(), 1048u * 1000u);
    EXPECT_EQ(current, record);

    // A line break inside a line keeps one record per line; an overlong
    // line is cut.
    current.clear();
    log.write("[webview] two\nlines\r\n");
    EXPECT_EQ(current, "2025-01-03T00:00:00.000Z [webview] two lines  \n");
    current.clear();
    log.write(std::string(10000, 'y'));
    EXPECT_EQ(current.size(), 25u + DiagnosticLog::kMaxLineBytes + 1u);

    // A file that cannot be written is skipped, and nothing is thrown.
    refuse = true;
    log.write("[updater] lost");
    refuse = false;
    log.write("[updater] kept");
    EXPECT_EQ(current.find("lost"), std::string::npos);
    EXPECT_NE(current.find("[updater] kept\n"), std::string::npos);
}

} // namespace
} // namespace velmora
