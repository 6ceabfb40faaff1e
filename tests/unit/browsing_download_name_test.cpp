// The names downloads are saved under: the server's suggestion made into one
// plain file name, and the numbered names tried when it is taken.
#include <gtest/gtest.h>

#include <string>

#include "browsing/download_name.hpp"

namespace velmora::browsing {
namespace {

// Compares safe_download_name and numbered_name with exact expected names. The first strips a
// suggestion down, falls back to "download" when nothing is left, and keeps within
// kMaxDownloadNameBytes; the second puts a number into a name already made. The lengths expected
// of the cut names are worked out for a limit of 200 bytes.
TEST(DownloadName, MakesTheSuggestionOnePlainVisibleName) {
    struct Case {
        const char* why;
        std::string suggested;
        std::string want;
    };
    // The row with the NUL states its length, 6 + 1 + 8 = 15, because a plain literal would end at
    // "report" and test nothing.
    const Case cases[] = {
        {"an ordinary name stays", "report.csv", "report.csv"},
        {"letters of any script stay", "تقرير المريض.pdf", "تقرير المريض.pdf"},
        {"path parts go", "../../.config/autostart/evil.desktop", "evil.desktop"},
        {"Windows path parts go", "C:\\Users\\x\\report.csv", "report.csv"},
        {"a trailing slash leaves nothing of the path", "folder/", "download"},
        {"leading dots go: no hidden file", ".profile", "profile"},
        {"dots and spaces before the name go", " . .bashrc", "bashrc"},
        {"dot names are nothing", "..", "download"},
        {"control characters go", std::string("re\x01port\n.csv\x7f"), "report.csv"},
        {"C1 controls go", "re\xC2\x85port.csv", "report.csv"},
        {"an embedded NUL goes", std::string("report\0.exe.csv", 15), "report.exe.csv"},
        {"a right-to-left override cannot disguise the extension", "invoice\xE2\x80\xAEpdf.exe", "invoicepdf.exe"},
        {"white space around the name goes", "\xC2\xA0 report.csv \t", "report.csv"},
        {"ill-formed UTF-8 is replaced", "r\xFFport.csv", "r\xEF\xBF\xBDport.csv"},
        {"an empty suggestion", "", "download"},
        {"only white space and dots", " . ", "download"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_download_name(c.suggested), c.want) << c.why;
}

TEST(DownloadName, ALongNameIsCutAtACharacterBoundaryKeepingItsExtension) {
    // 150 two-byte letters: 300 bytes.
    std::string stem;
    for (int i = 0; i < 150; ++i) stem += "\xC3\xA9";
    const std::string name = safe_download_name(stem + ".pdf");
    EXPECT_LE(name.size(), kMaxDownloadNameBytes);
    // The extension takes 4 of the 200 bytes, and the 196 left hold exactly 98 two-byte letters.
    EXPECT_EQ(name, stem.substr(0, 196) + ".pdf");
    // The same cut where the limit falls inside a letter.
    const std::string odd = safe_download_name("x" + stem + ".pdf");
    // The x leaves 195 bytes for letters. Only 97 whole ones fit, 194 bytes, so the name ends up
    // at 199 rather than splitting a letter.
    EXPECT_EQ(odd, "x" + stem.substr(0, 194) + ".pdf");
    // Without an extension the name itself is cut.
    EXPECT_EQ(safe_download_name(std::string(300, 'a')), std::string(kMaxDownloadNameBytes, 'a'));
}

TEST(DownloadName, NumbersGoBeforeTheExtension) {
    struct Case {
        const char* name;
        unsigned n;
        const char* want;
    };
    // Zero returns the name unchanged, so the first try needs no special case. A double ending
    // like .tar.gz stays whole behind the number. A dot alone does not make an extension: when
    // spaces or a very long run of letters follow it, the number goes at the very end.
    const Case cases[] = {
        {"report.csv", 0, "report.csv"},
        {"report.csv", 1, "report (1).csv"},
        {"report.csv", 12, "report (12).csv"},
        {"scans.tar.gz", 2, "scans (2).tar.gz"},
        {"notes", 1, "notes (1)"},
        {"v1.2 final notes", 1, "v1.2 final notes (1)"},
        {"archive.averyveryverylongextension", 1, "archive.averyveryverylongextension (1)"},
    };
    for (const auto& c : cases) EXPECT_EQ(numbered_name(c.name, c.n), c.want) << c.name << " " << c.n;
}

} // namespace
} // namespace velmora::browsing
