// The release command as its users meet it: `make release-key` with the
// real minisign tool, `make release` refusing what it must refuse before it
// builds anything, the release it made for this test run
// (make-test-release.sh: real builds, real minisign, a code-signing
// certificate made for the run) checked with tools other than the shell's
// own (minisign -V, dpkg-deb, 7z, msiinfo, msiextract, osslsigncode), and the release program's
// own check refusing tampered releases before it publishes anything.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/base64.hpp"
#include "support/files.hpp"
#include "unit/scratch_dir.hpp"
#include "updater/settings.hpp"

namespace velmora::release_test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::base64;
using testing_support::read_file;
using testing_support::ScratchDir;

const fs::path kSource = VELMORA_SOURCE_DIR;
const fs::path kWork = VELMORA_RELEASE_WORK;  // make-test-release.sh's folder
const fs::path kKeys = VELMORA_UPDATE_KEYS;   // the key the release was signed with
const std::string kBaseUrl = "https://localhost:47551/files";
const std::string kInstaller = "Velmora-1.4.0-setup.exe";
const std::string kMsi = "Velmora-1.4.0-x64.msi";
const std::string kDeb = "velmora-desktop_1.4.0_amd64.deb";

// `status` stays -1 when the shell did not exit normally. That also counts as "not 0", which is
// why the refusal tests look for a message in `err` as well.
struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

// `command` run by the shell in `dir`, its standard input fed from `input`.
Ran run(const std::string& command, const fs::path& dir, const std::string& input = "") {
    // The captured streams get a folder of their own instead of `dir`: in a git clone they would
    // count as untracked files, and in a staged release as extra ones.
    const ScratchDir scratch("velmora-release-run");
    const fs::path& io = scratch.path();
    // The unnamed stream is closed at the end of this statement, so the text is on disk before the
    // shell opens it. With no input given, a command that reads meets the end of an empty file
    // instead of waiting at the terminal.
    std::ofstream(io / "in") << input;
    // The parentheses make the redirections cover the whole of `command`, even when it is several
    // commands joined by && or pipes. Paths are put in single quotes, so none of them may contain
    // one.
    const int raw = std::system(("cd '" + dir.string() + "' && (" + command + ") <'" + (io / "in").string() + "' >'" +
                                 (io / "out").string() + "' 2>'" + (io / "err").string() + "'")
                                    .c_str());
    // std::system returns a wait status, not an exit code: a command that exits with 1 comes back
    // as 256 on Linux, and WEXITSTATUS turns that into 1.
    return Ran{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(io / "out"), read_file(io / "err")};
}

// Looks at one level only and includes the names of subfolders. A set makes comparisons
// independent of the order in which the directory is read; a missing folder throws, which fails
// the test.
std::set<std::string> names_in(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
}

// --- make release-key -----------------------------------------------------------------

TEST(ReleaseKey, MakesAPasswordProtectedPairAndPrintsThePublicKeyInTheConfigurationsForm) {
    ScratchDir scratch("velmora-release-test");
    // The `keys` folder is not made here, so the command has to create it as well.
    const fs::path key = scratch.path() / "keys" / "team.key";
    const fs::path pub = scratch.path() / "keys" / "team.pub";
    // --no-print-directory keeps make's own "Entering directory" line off standard output, whose
    // first line is read as the public key below.
    const std::string make = "make -C '" + kSource.string() + "' --no-print-directory release-key KEY='" + key.string() + "'";
    // minisign asks for the password twice; from a pipe here, the terminal otherwise.
    Ran made = run(make, scratch.path(), "correct horse\ncorrect horse\n");
    ASSERT_EQ(made.status, 0) << made.err;

    const std::string printed = made.out.substr(0, made.out.find('\n'));
    EXPECT_EQ(printed, base64(read_file(pub)));
    // Base64 writes four characters for each started group of three bytes, so 152 characters are
    // 38 groups, a file of 112 to 114 bytes: minisign's comment line and key line together.
    EXPECT_EQ(printed.size(), 152u);
    // The printed text goes through the updater's own settings reader, so the test fails if the
    // command and the updater ever disagree about the form. error() is read only when there is no
    // value.
    auto settings = updater::read_settings(json{{"endpoints", {"https://app.velmora.example/u"}}, {"pubkey", printed}});
    EXPECT_TRUE(settings) << (settings ? "" : settings.error().message);
    // Protected: the key file names scrypt ("Sc") as its key derivation, where
    // a key without a password has none.
    const std::string secret = read_file(key);
    ASSERT_TRUE(secret.starts_with("untrusted comment: minisign encrypted secret key\n")) << secret;
    // The second line of the key file is the base64 payload. Its first two bytes, "Ed", name the
    // signature algorithm and the next two the key derivation.
    EXPECT_EQ(run("sed -n 2p '" + key.string() + "' | base64 -d | head -c 4", scratch.path()).out, "EdSc");
    // The mask leaves exactly the nine access bits and the set-id and sticky bits to compare, so
    // one bit for the group or for others is enough to fail.
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_NE(made.err.find("keep it, and its password, out of the repository"), std::string::npos) << made.err;

    // The pair works, with the password given.
    std::ofstream(scratch.path() / "file") << "signed";
    // Signing asks for the password once, so one line of input is enough. The signature lands in
    // file.minisig, where the verification that follows looks by default.
    ASSERT_EQ(run("minisign -S -s '" + key.string() + "' -m file", scratch.path(), "correct horse\n").status, 0);
    EXPECT_EQ(run("minisign -V -p '" + pub.string() + "' -m file", scratch.path()).status, 0);

    // A key pair is never overwritten.
    const std::string before = read_file(key);
    // The old file is compared byte for byte besides the message, because a command that
    // complained only after writing would already have destroyed the key.
    Ran again = run(make, scratch.path(), "x\nx\n");
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.err.find("exists already"), std::string::npos) << again.err;
    EXPECT_EQ(read_file(key), before);
}

// The chosen folder exists, so the refusal cannot come from a missing path. Checking for both
// halves of the pair shows that nothing was generated before the command refused.
TEST(ReleaseKey, RefusesASecretKeyInsideTheRepository) {
    ScratchDir scratch("velmora-release-test");
    const fs::path key = kSource / "tests" / "release" / "leaked.key";
    Ran made = run("make -C '" + kSource.string() + "' --no-print-directory release-key KEY='" + key.string() + "'",
                   scratch.path(), "x\nx\n");
    EXPECT_NE(made.status, 0);
    EXPECT_NE(made.err.find("is inside the repository: keep the secret key outside it"), std::string::npos)
        << made.err;
    EXPECT_FALSE(fs::exists(key));
    EXPECT_FALSE(fs::exists(key.parent_path() / "leaked.pub"));
}

// --- the Debian package's version ----------------------------------------------------------

// The package took the semantic version as it was, so "1.4.0-rc.1" read as
// version 1.4.0 with the Debian revision "rc.1" and sorted after 1.4.0
// itself; and "2.0.0-alpha-1" was no valid Debian version at all.
TEST(DebianVersion, APreReleaseSortsBeforeItsReleaseAsInSemanticVersionOrder) {
    ScratchDir scratch("velmora-release-test");
    const std::string script = (kSource / "scripts" / "deb-version.sh").string();
    // When the script prints nothing, the empty string is returned as it is, since pop_back on an
    // empty string is undefined. The comparisons then fail with a readable difference.
    auto deb = [&](const std::string& version) {
        std::string out = run("'" + script + "' '" + version + "'", scratch.path()).out;
        if (!out.empty()) out.pop_back();  // the line break
        return out;
    };
    EXPECT_EQ(deb("1.4.0"), "1.4.0");
    // In Debian versions "~" sorts before everything, even the end of the string, so 1.4.0~rc.1
    // comes before 1.4.0. A "+" sorts after it.
    EXPECT_EQ(deb("1.4.0-rc.1"), "1.4.0~rc.1");
    EXPECT_EQ(deb("1.4.0+build.5"), "1.4.0+build.5");
    // Debian takes what follows the last hyphen as the revision. The added "-1" becomes that
    // revision, so the upstream version keeps its own hyphen as 2.0.0~alpha-1; without it, the "1"
    // of "alpha-1" would be split off.
    EXPECT_EQ(deb("2.0.0-alpha-1"), "2.0.0~alpha-1-1");

    EXPECT_EQ(run("dpkg --validate-version 2.0.0~alpha-1-1", scratch.path()).status, 0);

    // Ascending in semantic-version order, and so in dpkg's. (Not for every
    // pair: "alpha.1" sorts before "alpha-1" in one and after it in the other.)
    const std::vector<std::string> ascending = {"1.3.9", "1.4.0-alpha", "1.4.0-alpha.1", "1.4.0-rc.1", "1.4.0",
                                                "1.4.0+build.5", "1.4.1-rc.1", "2.0.0"};
    // Comparing neighbours is enough because the order is transitive: eight versions give seven
    // pairs. Writing the bound as i + 1 keeps the second index inside the list.
    for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
        const std::string lower = deb(ascending[i]), higher = deb(ascending[i + 1]);
        EXPECT_EQ(run("dpkg --validate-version '" + lower + "'", scratch.path()).status, 0) << lower;
        EXPECT_EQ(run("dpkg --compare-versions '" + lower + "' lt '" + higher + "'", scratch.path()).status, 0)
            << ascending[i] << " (" << lower << ") < " << ascending[i + 1] << " (" << higher << ")";
    }
}

// --- make release: what it refuses before building ---------------------------------------

TEST(ReleaseCommand, RefusesABadRequestBeforeBuildingAnything) {
    struct Case {
        std::string name;
        std::string version;
        std::string base_url;
        std::string key;          // empty: the test key
        std::string prepare;      // shell command run in the clone first
        std::string release_dir;  // empty: a new folder
        std::string message;
        std::string env = "";     // variables set for `make release`
    };
    const std::string commit_key = "cp '" + (kKeys / "update.key").string() + "' team.key && cp '" +
                                   (kKeys / "update.pub").string() +
                                   "' team.pub && git add team.key team.pub && "
                                   "git -c user.name=t -c user.email=t@t commit -qm key";
    // app.config.json trusting a key of its own, committed.
    const std::string trust_other_key =
        "minisign -G -W -p other.pub -s ../other.key >/dev/null && python3 -c \"import base64, json; "
        "c = json.load(open('app.config.json')); c['updater']['pubkey'] = base64.b64encode(open('other.pub', 'rb')"
        ".read()).decode(); json.dump(c, open('app.config.json', 'w'), indent=2)\" && rm other.pub && "
        "git -c user.name=t -c user.email=t@t commit -qam 'another key'";
    const std::string http = "http://localhost:47551/files";
    const std::string certificate = "VELMORA_SIGN_PKCS12='" + (kWork / "signing" / "cert.p12").string() + "'";
    const std::vector<Case> cases = {
        // name, VERSION, BASE_URL, KEY, prepare, RELEASE_DIR, message
        {"leading v", "v1.4.0", kBaseUrl, "", "", "", "VERSION \"v1.4.0\" is not a semantic version"},
        {"two numbers", "1.4", kBaseUrl, "", "", "", "VERSION \"1.4\" is not a semantic version"},
        {"the configured version", "0.1.2", kBaseUrl, "", "", "",
         "VERSION 0.1.2 is not greater than the configuration's version 0.1.2"},
        {"an older version", "0.1.2-rc.1", kBaseUrl, "", "", "",
         "VERSION 0.1.2-rc.1 is not greater than the configuration's version 0.1.2"},
        {"plain http", "1.4.0", http, "", "", "", "is not an https address"},
        {"an untracked file", "1.4.0", kBaseUrl, "", "echo draft >notes-draft.txt", "",
         "the tree has uncommitted changes"},
        {"a changed file", "1.4.0", kBaseUrl, "", "echo >>README.md", "", "the tree has uncommitted changes"},
        {"a tracked secret key", "1.4.0", kBaseUrl, "team.key", commit_key, "",
         "is tracked by git: a secret key never enters the repository"},
        {"a release folder in use", "1.4.0", kBaseUrl, "", "", "used", "holds files already"},
        {"a configuration that trusts another key", "1.4.0", kBaseUrl, "", trust_other_key, "",
         "app.config.json's updater.pubkey is another key"},
        {"a code-signing password that does not open the certificate", "1.4.0", kBaseUrl, "",
         "printf wrong >../wrong-password", "",
         "VELMORA_SIGN_PKCS12 cannot be opened with the password of VELMORA_SIGN_PASSWORD_FILE",
         certificate + " VELMORA_SIGN_PASSWORD_FILE=../wrong-password "},
        {"a code-signing password file that is not there", "1.4.0", kBaseUrl, "", "", "",
         "VELMORA_SIGN_PASSWORD_FILE ../no-password: no such file",
         certificate + " VELMORA_SIGN_PASSWORD_FILE=../no-password "},
        // Fault pinned: make and the release script, started with it, kept it
        // in their /proc/<pid>/environ for every process of the release to read.
        {"the code-signing password in the environment, even the right one", "1.4.0", kBaseUrl, "", "", "",
         "VELMORA_SIGN_PASSWORD is not read",
         certificate + " VELMORA_SIGN_PASSWORD=\"$(cat '" + (kWork / "signing" / "password").string() + "')\" "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch("velmora-release-test");
        const fs::path clone = scratch.path() / "tree";
        ASSERT_EQ(run("git clone -q '" + (kWork / "tree").string() + "' tree", scratch.path()).status, 0);
        if (!c.prepare.empty()) {
            ASSERT_EQ(run(c.prepare, clone).status, 0);
        }
        fs::path release_dir = scratch.path() / "out";
        if (!c.release_dir.empty()) {
            release_dir = scratch.path() / c.release_dir;
            fs::create_directories(release_dir);
            std::ofstream(release_dir / "latest.json") << "{}";
        }
        const std::string key = c.key.empty() ? (kKeys / "update.key").string() : (clone / c.key).string();
        Ran made = run(c.env + "VELMORA_NATIVE_BUILD='" VELMORA_NATIVE_BUILD "' VELMORA_RELEASE_BUILD='" +
                           (scratch.path() / "build").string() +
                           "' make --no-print-directory release VERSION='" + c.version + "' KEY='" + key +
                           "' BASE_URL='" + c.base_url + "' RELEASE_DIR='" + release_dir.string() + "'",
                       clone);
        EXPECT_NE(made.status, 0);
        EXPECT_NE(made.err.find(c.message), std::string::npos) << made.err;
        // Nothing was configured or built, nothing published.
        EXPECT_FALSE(fs::exists(scratch.path() / "build" / "app.config.json"));
        EXPECT_FALSE(fs::exists(scratch.path() / "build" / "windows"));
        if (c.release_dir.empty()) {
            EXPECT_FALSE(fs::exists(release_dir));
        } else {
            EXPECT_EQ(names_in(release_dir), std::set<std::string>{"latest.json"});
        }
    }
}

// The Python helpers' byte code (tests/support/__pycache__) was committed, and
// every test run that started a helper wrote it anew: `make release` after
// `make test` refused the tree as changed.
TEST(ReleaseCommand, TakesATreeInWhichTheTestsHaveRunThePythonHelpers) {
    ScratchDir scratch("velmora-release-test");
    const fs::path clone = scratch.path() / "tree";
    ASSERT_EQ(run("git clone -q '" + (kWork / "tree").string() + "' tree", scratch.path()).status, 0);
    Ran imported = run("env -u PYTHONDONTWRITEBYTECODE -u PYTHONPYCACHEPREFIX python3 -c 'import sys; "
                       "sys.path.insert(0, \"tests/support\"); import loopback, standin_server, update_server, "
                       "connect_proxy'",
                       clone);
    ASSERT_EQ(imported.status, 0) << imported.err;
    ASSERT_FALSE(fs::is_empty(clone / "tests" / "support" / "__pycache__"));  // byte code was written

    // A version it refuses after the tree's check: the refusal is that one.
    Ran made = run("VELMORA_NATIVE_BUILD='" VELMORA_NATIVE_BUILD "' VELMORA_RELEASE_BUILD='" +
                       (scratch.path() / "build").string() + "' make --no-print-directory release VERSION=v1.4.0 KEY='" +
                       (kKeys / "update.key").string() + "' BASE_URL='" + kBaseUrl + "' RELEASE_DIR='" +
                       (scratch.path() / "out").string() + "'",
                   clone);
    EXPECT_NE(made.status, 0);
    EXPECT_EQ(made.err.find("uncommitted changes"), std::string::npos) << made.err;
    EXPECT_NE(made.err.find("VERSION \"v1.4.0\" is not a semantic version"), std::string::npos) << made.err;
}

// --- the release made for this run ------------------------------------------------------

class TheRelease : public ::testing::Test {
protected:
    // The tests share this one release, which is slow to make, so they only read it. A test that
    // needs to change something copies the folder first.
    const fs::path release_ = kWork / "1.4.0";
    const fs::path tree_ = kWork / "tree";
    // The derived configuration that the release build left behind, with the version and public
    // key filled in.
    const fs::path config_ = tree_ / "build-release" / "app.config.json";

    json manifest() const { return json::parse(read_file(release_ / "latest.json")); }

    // Whether a signed program is, but for its signature, the release build's
    // stripped shell of that mark ("shipped" marked nsis, "shipped-msi"
    // marked msi): both are velmora.exe, and a package around the other one
    // would update from the other kind's entry.
    ::testing::AssertionResult is_built_program(const fs::path& signed_program, const std::string& folder,
                                                const fs::path& scratch) const {
        const fs::path unsigned_program = scratch / ("unsigned-" + folder + ".exe");
        Ran removed = run("osslsigncode remove-signature -in '" + signed_program.string() + "' -out '" +
                              unsigned_program.string() + "'",
                          scratch);
        if (removed.status != 0) return ::testing::AssertionFailure() << removed.out << removed.err;
        const fs::path built = tree_ / "build-release" / "windows" / "app" / "windows" / folder / "velmora.exe";
        if (read_file(unsigned_program) != read_file(built)) {
            return ::testing::AssertionFailure() << signed_program << " is not " << built << " signed";
        }
        return ::testing::AssertionSuccess();
    }

    // The release program's publish step: the self-check, then the copy.
    Ran publish(const fs::path& stage, const fs::path& out) const {
        // `--app-config` is the tree's committed configuration and `--config` the derived one. The
        // command runs beside the stage, not in it, so nothing it writes to its working folder
        // joins the release.
        return run("'" VELMORA_RELEASE_TOOL "' publish --app-config '" + (tree_ / "app.config.json").string() +
                       "' --config '" + config_.string() + "' --base-url " + kBaseUrl + " --stage '" +
                       stage.string() + "' --release-dir '" + out.string() + "'",
                   stage.parent_path());
    }
};

TEST_F(TheRelease, HoldsTheThreeSignedArtefactsTheManifestAndThePolicyTemplatesAndNothingElse) {
    EXPECT_EQ(names_in(release_), (std::set<std::string>{kMsi, kMsi + ".minisig", kInstaller, kInstaller + ".minisig",
                                                         kDeb, kDeb + ".minisig", "latest.json", "policy"}));
    // The administrative templates, as the source has them.
    EXPECT_EQ(names_in(release_ / "policy"), (std::set<std::string>{"velmora.admx", "en-US"}));
    EXPECT_EQ(names_in(release_ / "policy" / "en-US"), std::set<std::string>{"velmora.adml"});
    EXPECT_EQ(read_file(release_ / "policy" / "velmora.admx"),
              read_file(kSource / "packaging" / "windows" / "policy" / "velmora.admx"));
    EXPECT_EQ(read_file(release_ / "policy" / "en-US" / "velmora.adml"),
              read_file(kSource / "packaging" / "windows" / "policy" / "en-US" / "velmora.adml"));
    const json m = manifest();
    EXPECT_EQ(m["version"], "1.4.0");
    std::string notes = read_file(kWork / "notes.txt");
    notes.pop_back();  // the closing line break
    EXPECT_EQ(m["notes"], notes);
    EXPECT_TRUE(std::regex_match(m["pub_date"].get<std::string>(),
                                 std::regex(R"(20\d\d-[01]\d-[0-3]\dT[0-2]\d:[0-5]\d:[0-5]\dZ)")))
        << m["pub_date"];
    std::set<std::string> keys;
    for (const auto& [key, entry] : m["platforms"].items()) {
        keys.insert(key);
        // The per-machine shell takes the package; every other Windows shell
        // the per-user installer.
        const std::string file = key == "windows-x86_64-msi" ? kMsi : key.starts_with("windows-") ? kInstaller : kDeb;
        EXPECT_EQ(entry["url"], kBaseUrl + "/" + file) << key;
        EXPECT_EQ(entry["signature"], base64(read_file(release_ / (file + ".minisig")))) << key;
    }
    EXPECT_EQ(keys, (std::set<std::string>{"windows-x86_64-msi", "windows-x86_64-nsis", "windows-x86_64",
                                           "linux-x86_64-deb", "linux-x86_64"}));

    // Signed with the key, prehashed, for 1.4.0: minisign's own word.
    for (const auto& file : {kMsi, kInstaller, kDeb}) {
        Ran verified = run("minisign -V -H -p '" + (kKeys / "update.pub").string() + "' -m '" + file + "'", release_);
        EXPECT_EQ(verified.status, 0) << file << verified.err;
        EXPECT_TRUE(std::regex_search(verified.out, std::regex("Trusted comment: timestamp:[0-9]+\tversion:1\\.4\\.0")))
            << verified.out;
    }
    EXPECT_TRUE(read_file(release_ / kInstaller).starts_with("MZ"));
    // A Windows Installer package of 1.4.0 for all users of a machine.
    EXPECT_TRUE(read_file(release_ / kMsi).starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"));
    Ran properties = run("msiinfo export " + kMsi + " Property", release_);
    EXPECT_NE(properties.out.find("\nProductVersion\t1.4.0\r\n"), std::string::npos) << properties.out;
    EXPECT_NE(properties.out.find("\nALLUSERS\t1\r\n"), std::string::npos) << properties.out;
    EXPECT_EQ(run("dpkg-deb -f " + kDeb + " Package Version", release_).out,
              "Package: velmora-desktop\nVersion: 1.4.0\n");
}

TEST_F(TheRelease, WasBuiltFromTheConfigurationWithTheVersionAndKeyPutInWhichStaysInTheBuildFolder) {
    // The two intended changes are checked first, then put back to the original values in
    // `derived`. Comparing the whole documents after that fails on any third difference.
    json derived = json::parse(read_file(config_));
    json original = json::parse(read_file(tree_ / "app.config.json"));
    EXPECT_EQ(derived["version"], "1.4.0");
    EXPECT_EQ(derived["updater"]["pubkey"], base64(read_file(kKeys / "update.pub")));
    derived["version"] = original["version"];
    derived["updater"]["pubkey"] = original["updater"]["pubkey"];
    EXPECT_EQ(derived, original);
    // The refusal cases above rely on this configured version: 0.1.2 itself and 0.1.2-rc.1 must
    // not be greater than it.
    EXPECT_EQ(original["version"], "0.1.2");
    // Porcelain output is empty for a clean tree. The derived configuration lies below this tree,
    // so this also shows that git ignores the build folder.
    EXPECT_EQ(run("git status --porcelain", tree_).out, "");
}

TEST_F(TheRelease, TheWindowsProgramAndItsInstallerCarryAuthenticodeSignaturesThatVerify) {
    ScratchDir scratch("velmora-release-test");
    const std::string ca = (kWork / "signing" / "ca.pem").string();
    const std::string installer = (release_ / kInstaller).string();
    Ran verified = run("osslsigncode verify -CAfile '" + ca + "' -in '" + installer + "'", scratch.path());
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    // Against the system's CAs alone it does not: the test CA is what it is checked against.
    EXPECT_NE(run("osslsigncode verify -CAfile /etc/ssl/certs/ca-certificates.crt -in '" + installer + "'",
                  scratch.path())
                  .status,
              0);

    // The program inside the installer, as the installer carries it.
    Ran listed = run("7z l -ba -slt '" + installer + "'", scratch.path());
    ASSERT_EQ(listed.status, 0) << listed.err;
    std::smatch program;
    ASSERT_TRUE(std::regex_search(listed.out, program, std::regex(R"(Path = ([^\n]*velmora\.exe[^\n]*)\n)")))
        << listed.out;
    ASSERT_EQ(run("7z e -y -o'" + (scratch.path() / "x").string() + "' '" + installer + "' '" + program[1].str() + "'",
                  scratch.path())
                  .status,
              0);
    const fs::path extracted = scratch.path() / "x" / fs::path(program[1].str()).filename();
    ASSERT_TRUE(read_file(extracted).starts_with("MZ"));
    Ran inner = run("osslsigncode verify -CAfile '" + ca + "' -in '" + extracted.string() + "'", scratch.path());
    EXPECT_EQ(inner.status, 0) << inner.out << inner.err;
    EXPECT_TRUE(is_built_program(extracted, "shipped", scratch.path()));
}

// The code-signing password was in the environment of the whole release:
// cmake, ninja, every compiler, makensis, the dependency scripts, minisign.
// The test release is built under a compiler launcher that fails a compile
// whose environment holds it (password-free-compiler.sh); both builds
// compiled under it, and the release is signed all the same (above).
TEST_F(TheRelease, ItsBuildsRanWithoutTheCodeSigningPasswordInTheirEnvironment) {
    const std::string log = read_file(kWork / "compiles.log");
    EXPECT_EQ(log.find("refused: "), std::string::npos) << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(compiled: x86_64-w64-mingw32-g\+\+\S* update_thread\.cpp\n)")))
        << log;
    EXPECT_TRUE(std::regex_search(log, std::regex(R"(compiled: (c|g)\+\+\S* update_thread\.cpp\n)"))) << log;
}

TEST_F(TheRelease, TheWindowsInstallerPackageAndTheProgramInsideItCarryAuthenticodeSignaturesThatVerify) {
    ScratchDir scratch("velmora-release-test");
    const std::string ca = (kWork / "signing" / "ca.pem").string();
    const std::string msi = (release_ / kMsi).string();
    Ran verified = run("osslsigncode verify -CAfile '" + ca + "' -in '" + msi + "'", scratch.path());
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    EXPECT_NE(run("osslsigncode verify -CAfile /etc/ssl/certs/ca-certificates.crt -in '" + msi + "'", scratch.path())
                  .status,
              0);
    // The signature is the package's last change: its stream is there and
    // the tables still read.
    EXPECT_NE(run("msiinfo streams '" + msi + "'", scratch.path()).out.find("DigitalSignature"), std::string::npos);

    Ran extracted = run("msiextract -C x '" + msi + "'", scratch.path());
    ASSERT_EQ(extracted.status, 0) << extracted.err;
    // msiextract lists what it wrote, one path a line: the program and the
    // administrative templates of the release's policy/ folder, the same bytes.
    EXPECT_EQ(extracted.out, "Velmora/velmora.exe\nVelmora/policy/velmora.admx\nVelmora/policy/en-US/velmora.adml\n");
    EXPECT_EQ(read_file(scratch.path() / "x" / "Velmora" / "policy" / "velmora.admx"),
              read_file(release_ / "policy" / "velmora.admx"));
    EXPECT_EQ(read_file(scratch.path() / "x" / "Velmora" / "policy" / "en-US" / "velmora.adml"),
              read_file(release_ / "policy" / "en-US" / "velmora.adml"));
    const fs::path program = scratch.path() / "x" / "Velmora" / "velmora.exe";
    ASSERT_TRUE(read_file(program).starts_with("MZ")) << extracted.out;
    Ran inner = run("osslsigncode verify -CAfile '" + ca + "' -in '" + program.string() + "'", scratch.path());
    EXPECT_EQ(inner.status, 0) << inner.out << inner.err;
    // The shell marked msi, signed after the build.
    EXPECT_TRUE(is_built_program(program, "shipped-msi", scratch.path()));
}

TEST_F(TheRelease, TheReleaseProgramsOwnCheckRefusesATamperedReleaseBeforePublishing) {
    const std::string other_key = "minisign -G -W -p other.pub -s other.key >/dev/null && "
                                  "minisign -S -H -s other.key -t \"$(printf 'timestamp:1\\tversion:1.4.0')\" -m " +
                                  kMsi + " " + kInstaller + " " + kDeb + " >/dev/null";
    const std::string rewrite = std::string("'" VELMORA_RELEASE_TOOL "' manifest --config '") + config_.string() +
                                "' --base-url " + kBaseUrl + " --windows-msi " + kMsi + " --windows " + kInstaller +
                                " --linux " + kDeb + " --out latest.json";
    struct Case {
        std::string name;
        std::function<void(const fs::path& stage)> tamper;
        std::string message;
    };
    auto edit_manifest = [](const std::function<void(json&)>& change) {
        return [change](const fs::path& stage) {
            json m = json::parse(read_file(stage / "latest.json"));
            change(m);
            std::ofstream(stage / "latest.json") << m.dump(2);
        };
    };
    const std::vector<Case> cases = {
        {"a key no shell asks for",
         edit_manifest([](json& m) { m["platforms"]["windows-aarch64"] = m["platforms"]["windows-x86_64"]; }),
         "latest.json lists the key `windows-aarch64`, which no shell asks for"},
        {"an artefact changed after signing",
         [](const fs::path& stage) { std::ofstream(stage / kDeb, std::ios::app) << '\0'; },
         "the shell that asks for `linux-x86_64-deb` would refuse this release: the package does not match its "
         "signature"},
        {"artefacts signed with a key other than the compiled-in one",
         [&](const fs::path& stage) { ASSERT_EQ(run(other_key + " && " + rewrite, stage).status, 0); },
         "the shell that asks for `windows-x86_64-msi` would refuse this release: the package was signed with key "},
        // The per-machine shell would take the per-user installer and
        // install a second copy beside itself.
        {"the Windows Installer package's entry left out",
         edit_manifest([](json& m) { m["platforms"].erase("windows-x86_64-msi"); }),
         "the shell that asks for `windows-x86_64-msi` would refuse this release: latest.json has no entry "
         "`windows-x86_64-msi` (the shell would fall back to `windows-x86_64`, and it would install the per-user "
         "NSIS copy beside the per-machine one: two copies)"},
        // The per-machine shell asking for its entry must get a package it
        // installs, not the per-user installer.
        {"the per-user installer under the package's key",
         edit_manifest([](json& m) { m["platforms"]["windows-x86_64-msi"] = m["platforms"]["windows-x86_64-nsis"]; }),
         "the shell that asks for `windows-x86_64-msi` would refuse this release: "
         "https://localhost:47551/files/Velmora-1.4.0-setup.exe is a Windows executable, not a Windows Installer "
         "package as this shell installs"},
        // The packaged shell would still find the plain key and take its
        // entry: what the release lists for it is left out all the same.
        {"an entry left out",
         edit_manifest([](json& m) { m["platforms"].erase("linux-x86_64-deb"); }),
         "latest.json has no entry `linux-x86_64-deb` (the shell would fall back to `linux-x86_64`)"},
        {"a version the signatures were not made for",
         edit_manifest([](json& m) { m["version"] = "1.5.0"; }),
         "latest.json offers version 1.5.0, not the release's 1.4.0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir scratch("velmora-release-test");
        const fs::path stage = scratch.path() / "stage";
        fs::copy(release_, stage, fs::copy_options::recursive);
        c.tamper(stage);
        Ran published = publish(stage, scratch.path() / "out");
        EXPECT_EQ(published.status, 1);
        EXPECT_NE(published.err.find("release: not published: " ), std::string::npos) << published.err;
        EXPECT_NE(published.err.find(c.message), std::string::npos) << published.err;
        EXPECT_FALSE(fs::exists(scratch.path() / "out"));
    }

    // The same step on the release as it was made publishes it whole.
    ScratchDir scratch("velmora-release-test");
    fs::copy(release_, scratch.path() / "stage", fs::copy_options::recursive);
    Ran published = publish(scratch.path() / "stage", scratch.path() / "out");
    EXPECT_EQ(published.status, 0) << published.err;
    EXPECT_EQ(names_in(scratch.path() / "out"), names_in(release_));
}

} // namespace
} // namespace velmora::release_test
