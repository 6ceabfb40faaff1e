// Launcher (ShellExecuteW) and Opener (ShellExecuteExW) starting a real
// program: the recorder, built with these tests, tells what it received (as
// the opener's mailto: handler, under Wine).
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include "navigation/new_window_policy.hpp"
#include "platform/windows/folders.hpp"
#include "platform/windows/launcher.hpp"
#include "platform/windows/opener.hpp"
#include "platform/windows/text.hpp"
#include "platform/windows/url_parser.hpp"
#include "support.hpp"

namespace velmora::windows_platform {
namespace {

namespace fs = std::filesystem;
using windows_test::ScratchDir;
using windows_test::wait_for_file;

struct Record {
    std::string parameters;
    std::string executable;
};

// Copies the recorder into `folder` and points its output at a file there.
class RecorderTest : public ::testing::Test {
protected:
    // A folder name with a space: the program path must reach the system
    // quoted.
    ScratchDir dir_{L"launch here"};
    fs::path recorder_ = dir_.path() / L"recorder.exe";
    fs::path output_ = dir_.path() / L"received.txt";

    void SetUp() override {
        auto self = KnownFolders().executable_path();
        ASSERT_TRUE(self) << self.error().message;
        fs::copy_file(self->parent_path() / L"velmora_param_recorder.exe", recorder_);
        ASSERT_TRUE(SetEnvironmentVariableW(L"VELMORA_RECORDER_OUT", output_.c_str()));
    }

    void TearDown() override { SetEnvironmentVariableW(L"VELMORA_RECORDER_OUT", nullptr); }

    std::optional<Record> received() {
        auto text = wait_for_file(output_);
        if (!text) return std::nullopt;
        const auto newline = text->find('\n');
        if (newline == std::string::npos) return Record{*text, {}};
        return Record{text->substr(0, newline), text->substr(newline + 1)};
    }
};

TEST_F(RecorderTest, LauncherHandsTheParameterStringOverExactly) {
    // An NSIS-style update command line with a quoted argument holding a
    // space, an escaped quote, and text outside ASCII.
    const std::string parameters =
        "/P /UPDATE /R /ARGS --autostart \"C:\\Program Files\\x y\" \"say \\\"hi\\\"\" caf\xC3\xA9 \xE2\x82\xAC";
    const LaunchResult result = ShellLauncher().start(recorder_, parameters);
    EXPECT_GT(result, 32);
    auto record = received();
    ASSERT_TRUE(record) << "the recorder wrote nothing";
    EXPECT_EQ(record->parameters, parameters);
    EXPECT_EQ(fs::path(to_wide(record->executable).value()), recorder_);
}

TEST_F(RecorderTest, LauncherWithEmptyParametersStartsTheProgramWithNone) {
    EXPECT_GT(ShellLauncher().start(recorder_, ""), 32);
    auto record = received();
    ASSERT_TRUE(record);
    EXPECT_EQ(record->parameters, "");
}

TEST_F(RecorderTest, MissingProgramGivesTheShellsFileNotFoundCode) {
    EXPECT_EQ(ShellLauncher().start(dir_.path() / L"no-such-installer.exe", "/S"), SE_ERR_FNF);
    // Parameters that are not UTF-8 never reach the shell.
    EXPECT_EQ(ShellLauncher().start(recorder_, "\xFF\xFE"), ERROR_INVALID_DATA);
}

// The recorder as the machine's handler of mailto: addresses while this
// lives ("recorder.exe" "%1", as mail programs register), the command that
// was there before again after. Wine looks protocols up among the machine's
// classes.
class MailtoHandler {
public:
    explicit MailtoHandler(const fs::path& program) {
        saved_ = command();
        const std::wstring ours = L"\"" + program.native() + L"\" \"%1\"";
        registered_ = set(kKey, L"URL Protocol", L"") && set(kCommandKey, nullptr, ours);
    }
    ~MailtoHandler() {
        if (saved_)
            set(kCommandKey, nullptr, *saved_);
        else
            RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kCommandKey, nullptr);
    }
    MailtoHandler(const MailtoHandler&) = delete;
    MailtoHandler& operator=(const MailtoHandler&) = delete;

    bool registered() const { return registered_; }

private:
    static constexpr const wchar_t* kKey = L"Software\\Classes\\mailto";
    static constexpr const wchar_t* kCommandKey = L"Software\\Classes\\mailto\\shell\\open\\command";

    static bool set(const wchar_t* key, const wchar_t* name, const std::wstring& value) {
        return RegSetKeyValueW(HKEY_LOCAL_MACHINE, key, name, REG_SZ, value.c_str(),
                               static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    }
    static std::optional<std::wstring> command() {
        wchar_t value[2048] = {};
        DWORD size = sizeof value - sizeof(wchar_t);
        if (RegGetValueW(HKEY_LOCAL_MACHINE, kCommandKey, nullptr, RRF_RT_REG_SZ, nullptr, value, &size) !=
            ERROR_SUCCESS)
            return std::nullopt;
        return std::wstring(value);
    }

    std::optional<std::wstring> saved_;
    bool registered_ = false;
};

// The arguments a program gets from this parameter string, as its C
// runtime splits them.
std::vector<std::string> arguments_of(const std::string& parameters) {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW((L"handler " + to_wide(parameters).value()).c_str(), &count);
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i) arguments.push_back(to_utf8(argv[i]));
    LocalFree(argv);
    return arguments;
}

// Fault pinned: the address reached the handler's command line as the page
// wrote it, so a quote in it closed the handler's argument and what followed
// became arguments of the page's choosing.
TEST_F(RecorderTest, AHandlerGetsTheAddressAsOneArgumentEncodedAsBrowsersDo) {
    if (!windows_test::under_wine()) GTEST_SKIP() << "registers the machine's mailto: handler: Wine only";
    MailtoHandler handler(recorder_);
    ASSERT_TRUE(handler.registered()) << "the recorder could not be registered for mailto:";
    struct Case {
        std::string address;
        std::string handed;
    };
    const Case cases[] = {
        {"mailto:x\" --flag y", "mailto:x%22%20--flag%20y"},
        // Valid escapes and the delimiters stay; a '%' that begins none, and
        // what a command interpreter reads, do not.
        {"mailto:a@b.example?subject=%41%zz&body=<b>|^`{}!$'()*+,;=:/?#[]~",
         "mailto:a@b.example?subject=%41%25zz&body=%3Cb%3E%7C%5E%60%7B%7D!$'()*+,;=:/?#[]~"},
        // Control characters, and what lies beyond ASCII as its UTF-8 bytes
        // (U+FF02, a full-width quote, becomes a quote in an ANSI handler).
        {"mailto:j\xC3\xB6rg@b.example?body=one\r\ntwo\t\xEF\xBC\x82",
         "mailto:j%C3%B6rg@b.example?body=one%0D%0Atwo%09%EF%BC%82"},
        // A backslash at the end would take the handler's closing quote as
        // a quote of the argument's.
        {"mailto:x\\", "mailto:x%5C"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        std::error_code ec;
        fs::remove(output_, ec);
        ASSERT_TRUE(ShellOpener().open(c.address));
        auto record = received();
        ASSERT_TRUE(record) << "the handler was not started";
        EXPECT_EQ(arguments_of(record->parameters), std::vector<std::string>{c.handed}) << record->parameters;
    }
}

TEST_F(RecorderTest, AnAddressTooLongOnceEncodedIsRefusedWithTheLinksLine) {
    // 2,048 characters once encoded are handed over (as the test above
    // shows for shorter ones); one more is not, and nothing starts.
    const std::string longest = "mailto:" + std::string(kMaxHandlerAddress - 7, 'a');
    ASSERT_EQ(handler_address(longest), longest);
    const std::string stem = "mailto:" + std::string(kMaxHandlerAddress - 10, 'a');
    ASSERT_EQ(handler_address(stem + " "), stem + "%20");
    // Shorter than the limit as written, longer once its quotes are encoded.
    const std::string too_long = stem + "\"\"";
    auto parsed = IUriParser().parse(too_long);
    ASSERT_TRUE(parsed) << parsed.error().message;
    ShellOpener opener;
    windows_test::StderrCapture errors;
    EXPECT_FALSE(navigation::hand_over(opener, *parsed));
    EXPECT_EQ(errors.text(),
              "[links] could not open mailto in the browser: the address is longer than 2048 characters\n");
    EXPECT_FALSE(fs::exists(output_));
}

TEST_F(RecorderTest, OpenerReportsTheSystemsTextWhenNothingCanBeOpened) {
    auto opened = ShellOpener().open("velmora-no-such-scheme:x");
    ASSERT_FALSE(opened);
    EXPECT_FALSE(opened.error().message.empty());
    EXPECT_EQ(opened.error().message.find("error "), std::string::npos) << opened.error().message;
}

} // namespace
} // namespace velmora::windows_platform
