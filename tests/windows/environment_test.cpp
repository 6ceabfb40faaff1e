// Environment variables as the update installation reads SYSTEMROOT.
#include <string>

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/windows/environment.hpp"
#include "platform/windows/text.hpp"

namespace velmora::windows_platform {
namespace {

TEST(EnvironmentVariableTest, ValueAsUtf8AndNothingForUnsetEmptyOrBrokenValues) {
    const wchar_t* probe = L"VELMORA_ENVIRONMENT_PROBE";
    ASSERT_TRUE(SetEnvironmentVariableW(probe, L"C:\\Caf\u00e9 \u0416\\\U0001F600"));
    EXPECT_EQ(environment_variable(probe), "C:\\Caf\xC3\xA9 \xD0\x96\\\xF0\x9F\x98\x80");
    // Longer than any first guess of a buffer.
    const std::wstring long_value(20000, L'x');
    ASSERT_TRUE(SetEnvironmentVariableW(probe, long_value.c_str()));
    EXPECT_EQ(environment_variable(probe), std::string(20000, 'x'));

    ASSERT_TRUE(SetEnvironmentVariableW(probe, L""));
    EXPECT_EQ(environment_variable(probe), std::nullopt);
    // An unpaired surrogate has no UTF-8 form.
    const wchar_t broken[] = {L'C', L':', 0xD800, L'x', 0};
    ASSERT_TRUE(SetEnvironmentVariableW(probe, broken));
    EXPECT_EQ(environment_variable(probe), std::nullopt);
    ASSERT_TRUE(SetEnvironmentVariableW(probe, nullptr));
    EXPECT_EQ(environment_variable(probe), std::nullopt);

    // SYSTEMROOT names the Windows folder.
    wchar_t windows[MAX_PATH] = {};
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    EXPECT_EQ(environment_variable(L"SYSTEMROOT"), to_utf8(windows));
}

} // namespace
} // namespace velmora::windows_platform
