// The Windows toast as text: the document that reaches the system for any
// title and body, and the identity it is raised under.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "notify/toast.hpp"

namespace velmora::notify {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

// Puts both texts in as they are, so a caller must pass them already escaped. The second text
// element is always empty.
std::string document_with(const std::string& text_1, const std::string& text_3) {
    return R"(<toast duration="short"><visual><binding template="ToastGeneric">)"
           R"(<text id="1">)" + text_1 + R"(</text><text id="2"></text><text id="3">)" + text_3 +
           R"(</text></binding></visual><audio silent="true"/></toast>)";
}

// The first document is spelled out in full, which also checks the document_with helper against
// something other than itself. A missing body leaves the third element in place but empty.
TEST(ToastDocument, IsTheSilentShortGenericToast) {
    EXPECT_EQ(toast_document("Lab results", "Ready for Anna."),
              "<toast duration=\"short\"><visual><binding template=\"ToastGeneric\">"
              "<text id=\"1\">Lab results</text><text id=\"2\"></text><text id=\"3\">Ready for Anna.</text>"
              "</binding></visual><audio silent=\"true\"/></toast>");
    EXPECT_EQ(toast_document("Lab results", std::nullopt), document_with("Lab results", ""));
}

struct Escape {
    const char* name;
    std::string text;
    std::string written;
};

TEST(ToastDocument, TextsCannotBecomeMarkup) {
    // An ampersand is escaped whatever follows it, so "&amp;" becomes "&amp;amp;" and shows as the
    // page wrote it. A carriage return is written as a reference because an XML parser turns a
    // literal CR LF into a single LF. The control-character text holds a NUL and so gives its
    // length: 9 bytes, of which the five controls are replaced and the four letters stay.
    const std::vector<Escape> cases = {
        {"markup", "<b>bold</b>", "&lt;b&gt;bold&lt;/b&gt;"},
        {"quotes and ampersand", R"("Tom" & 'Jerry')", "&quot;Tom&quot; &amp; &apos;Jerry&apos;"},
        {"an entity is escaped again, not passed", "&amp; &#60;", "&amp;amp; &amp;#60;"},
        {"closing the element early", R"(</text><text id="4">x)",
         "&lt;/text&gt;&lt;text id=&quot;4&quot;&gt;x"},
        {"CDATA and comments", "<![CDATA[x]]><!--", "&lt;![CDATA[x]]&gt;&lt;!--"},
        // XML 1.0 cannot carry these at all, not even as references.
        {"C0 controls and NUL", std::string("a\x01" "b\0c\x1F" "d\x0B\x0C", 9),
         "a" + kFffd + "b" + kFffd + "c" + kFffd + "d" + kFffd + kFffd},
        {"noncharacters U+FFFE and U+FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", kFffd + kFffd},
        {"tab and line feed stay, carriage return survives parsing", "a\tb\r\nc", "a\tb&#13;\nc"},
        {"ill-formed UTF-8", "x\xFF\xC3", "x" + kFffd + kFffd},
        {"other text is untouched", "\xC2\x85\xE2\x80\x8B\xF0\x9F\x98\x80\xEF\xBF\xBD\x7F",
         "\xC2\x85\xE2\x80\x8B\xF0\x9F\x98\x80\xEF\xBF\xBD\x7F"},
    };
    // The same text goes in as title and as body, so both places must escape alike.
    for (const auto& c : cases)
        EXPECT_EQ(toast_document(c.text, c.text), document_with(c.written, c.written)) << c.name;
}

struct IdentityCase {
    const char* executable;
    bool development;
};

TEST(ToastIdentity, DevelopmentBuildFoldersUseThePowerShellIdentity) {
    // The last folder must be "debug" or "release" and the one above it "target", compared with
    // case. For C:\src\target\debug the last part is taken as the executable, so its folder is
    // "target" and the rule does not match.
    const std::vector<IdentityCase> cases = {
        {R"(C:\src\velmora\target\debug\velmora.exe)", true},
        {R"(C:\src\velmora\target\release\velmora.exe)", true},
        {R"(\\build\share\target\release\velmora.exe)", true},
        {R"(C:\Program Files\Velmora\velmora.exe)", false},
        {R"(C:\Users\anna\AppData\Local\Velmora\velmora.exe)", false},
        // Only a folder named exactly "target" one above "debug"/"release".
        {R"(C:\src\mytarget\debug\velmora.exe)", false},
        {R"(C:\src\target\debug\deps\velmora.exe)", false},
        {R"(C:\src\target\x86_64-pc-windows-msvc\release\velmora.exe)", false},
        {R"(C:\src\target\Debug\velmora.exe)", false},
        // The test is on the executable's folder, not on the whole path.
        {R"(C:\src\target\debug)", false},
        // Backslashes are the separators the rule knows.
        {"C:/src/velmora/target/debug/velmora.exe", false},
        {"velmora.exe", false},
    };
    for (const auto& c : cases) {
        ToastIdentity id = toast_identity(c.executable, "com.corvantis.velmora");
        // True only when the application's own identity is used; the PowerShell one leaves it
        // false.
        EXPECT_EQ(id.identity_set, !c.development) << c.executable;
        EXPECT_EQ(id.app_user_model_id,
                  c.development ? "{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\WindowsPowerShell\\v1.0\\powershell.exe"
                                : "com.corvantis.velmora")
            << c.executable;
    }
}

// Folders with one chosen answer: the executable's path, or the error from looking it up. The
// remaining folders are absent or fail.
class ExecutableAt final : public Folders {
public:
    explicit ExecutableAt(Result<std::filesystem::path> exe) : exe_(std::move(exe)) {}
    std::optional<std::filesystem::path> roaming_app_data() const override { return std::nullopt; }
    std::optional<std::filesystem::path> local_app_data() const override { return std::nullopt; }
    Result<std::filesystem::path> temp_dir() const override { return fail("unused"); }
    Result<std::filesystem::path> executable_path() const override { return exe_; }

private:
    Result<std::filesystem::path> exe_;
};

TEST(PrepareToast, UsesTheExecutablesFolderAndFailsWithTheSystemsText) {
    auto dev = prepare_toast(ExecutableAt(std::filesystem::path(R"(D:\w\target\release\velmora.exe)")),
                             "com.corvantis.velmora", "T", std::nullopt);
    ASSERT_TRUE(dev) << dev.error().message;
    // A release build below "target" still counts as development.
    EXPECT_FALSE(dev->identity.identity_set);
    EXPECT_EQ(dev->document, document_with("T", ""));

    auto installed = prepare_toast(ExecutableAt(std::filesystem::path(R"(C:\Program Files\Velmora\velmora.exe)")),
                                   "com.corvantis.velmora", "T", "B");
    ASSERT_TRUE(installed) << installed.error().message;
    EXPECT_EQ(installed->identity.app_user_model_id, "com.corvantis.velmora");
    EXPECT_EQ(installed->document, document_with("T", "B"));

    // Title and body are valid here, so the path lookup alone makes the call fail, and its message
    // must come through with nothing added.
    auto unknown = prepare_toast(ExecutableAt(fail("The system cannot find the path specified. (os error 3)")),
                                 "com.corvantis.velmora", "T", "B");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().message, "The system cannot find the path specified. (os error 3)");
}

} // namespace
} // namespace velmora::notify
