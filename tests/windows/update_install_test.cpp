// The Windows update installation with its real parts: packages signed by
// the minisign tool (install-run.sh, before this program starts), the
// Folders, Random and Launcher ports (GetTempPathW, BCryptGenRandom,
// ShellExecuteW), a real NSIS installer built by makensis that records how
// it was started, and the parameter recorder in the msiexec place of a
// system root the test makes.
#include <cstdint>
#include <cstring>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "platform/windows/environment.hpp"
#include "platform/windows/folders.hpp"
#include "platform/windows/launcher.hpp"
#include "platform/windows/private_files.hpp"
#include "platform/windows/random.hpp"
#include "platform/windows/text.hpp"
#include "support.hpp"
#include "support/files.hpp"
#include "updater/windows_install.hpp"

namespace velmora::windows_platform {
namespace {

namespace fs = std::filesystem;
using windows_test::ScratchDir;
using windows_test::wait_for_file;
using testing_support::read_file;

// The parameters of a command line as CreateProcess got it: after the
// program (quoted when it holds a space) and the one space after it.
template <typename Char>
std::basic_string<Char> parameters_of(std::basic_string_view<Char> line) {
    std::size_t end;
    if (!line.empty() && line.front() == Char('"')) {
        end = line.find(Char('"'), 1);
        end = end == line.npos ? line.size() : end + 1;
    } else {
        end = line.find(Char(' '));
        if (end == line.npos) end = line.size();
    }
    line.remove_prefix(end);
    if (!line.empty() && line.front() == Char(' ')) line.remove_prefix(1);
    return std::basic_string<Char>(line);
}

// What a started program wrote down: its parameters and its own path.
struct Record {
    std::string parameters;  // UTF-8
    fs::path program;
};

// The NSIS installer writes UTF-16: its command line, a line feed, $EXEPATH.
std::optional<Record> installer_record(const fs::path& file) {
    auto bytes = wait_for_file(file);
    if (!bytes) return std::nullopt;
    std::wstring text(bytes->size() / 2, L'\0');
    std::memcpy(text.data(), bytes->data(), text.size() * 2);
    const auto newline = text.find(L'\n');
    if (newline == std::wstring::npos) return Record{"(no line feed) " + to_utf8(text), {}};
    return Record{to_utf8(parameters_of<wchar_t>(std::wstring_view(text).substr(0, newline))),
                  fs::path(text.substr(newline + 1))};
}

// The parameter recorder writes UTF-8: its parameters, a line feed, its path.
std::optional<Record> recorder_record(const fs::path& file) {
    auto text = wait_for_file(file);
    if (!text) return std::nullopt;
    const auto newline = text->find('\n');
    if (newline == std::string::npos) return Record{"(no line feed) " + *text, {}};
    return Record{text->substr(0, newline), fs::path(to_wide(text->substr(newline + 1)).value_or(L""))};
}

// One entry of an access list.
struct Grant {
    std::wstring sid;
    BYTE type = 0;   // ACCESS_ALLOWED_ACE_TYPE, ...
    BYTE flags = 0;  // inheritance
    ACCESS_MASK mask = 0;
    bool operator==(const Grant&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Grant& g) {
    return out << to_utf8(g.sid) << " type " << int(g.type) << " flags 0x" << std::hex << int(g.flags) << " mask 0x"
               << g.mask << std::dec;
}

struct AccessList {
    bool is_protected = false;  // nothing inherited from the parent
    std::vector<Grant> grants;
    bool operator==(const AccessList&) const = default;
};

std::ostream& operator<<(std::ostream& out, const AccessList& list) {
    out << (list.is_protected ? "protected:" : "not protected:");
    for (const Grant& g : list.grants) out << " {" << g << "}";
    return out;
}

// The access list of a security descriptor; nothing when it has none (which
// lets everyone in) or it cannot be read.
std::optional<AccessList> access_list(PSECURITY_DESCRIPTOR descriptor) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted) || !present || !dacl ||
        !GetSecurityDescriptorControl(descriptor, &control, &revision))
        return std::nullopt;
    AccessList out;
    out.is_protected = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!GetAce(dacl, i, &ace)) return std::nullopt;
        // Allowed and denied entries share one layout.
        auto* entry = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        out.grants.push_back({windows_test::sid_text(&entry->SidStart), entry->Header.AceType, entry->Header.AceFlags, entry->Mask});
    }
    return out;
}

std::optional<AccessList> access_list_of(const fs::path& path) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                              nullptr, &descriptor) != ERROR_SUCCESS)
        return std::nullopt;
    auto list = access_list(descriptor);
    LocalFree(descriptor);
    return list;
}

constexpr const wchar_t* kSystem = L"S-1-5-18";
constexpr const wchar_t* kAdministrators = L"S-1-5-32-544";

// How an object of the installer folder came to be.
enum class Made {
    Folder,     // the folder itself
    Written,    // an installer the shell wrote: a protected list of its own
    Extracted,  // a file of a ZIP archive: the folder's entries, inherited
};

// Full access for the user, read for SYSTEM (the Windows Installer service
// opens an MSI package as SYSTEM) and the Administrators group, nobody else
// (no Everyone, no Users), and nothing of the parent's.
AccessList private_access(Made made) {
    const BYTE flags = made == Made::Folder      ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE
                       : made == Made::Extracted ? INHERITED_ACE
                                                 : 0;
    return {made != Made::Extracted,
            {{windows_test::current_user_sid(), ACCESS_ALLOWED_ACE_TYPE, flags, FILE_ALL_ACCESS},
             {kSystem, ACCESS_ALLOWED_ACE_TYPE, flags, FILE_GENERIC_READ},
             {kAdministrators, ACCESS_ALLOWED_ACE_TYPE, flags, FILE_GENERIC_READ}}};
}

// The access list of an object of the installer folder, read back. Wine
// keeps no security descriptor of a file: it answers with one made from the
// Unix mode (the owner and SYSTEM, Everyone for what the mode gives others),
// and a file made inside a folder inherits nothing. What it shows is that
// nobody else was let in; the list itself is checked on the descriptor the
// port makes (PrivateFilesTest below).
void expect_private(const fs::path& path, Made made) {
    SCOPED_TRACE(path.string());
    const auto list = access_list_of(path);
    ASSERT_TRUE(list) << "no access list, or it cannot be read";
    if (!windows_test::under_wine()) {
        EXPECT_EQ(*list, private_access(made));
        return;
    }
    if (made == Made::Extracted) return;  // the mode std::ofstream gives, which Wine does not mend
    const std::set<std::wstring> allowed{windows_test::current_user_sid(), kSystem, kAdministrators};
    for (const Grant& g : list->grants) EXPECT_TRUE(allowed.contains(g.sid)) << g;
}

// The real launcher, with each start written into the run's order.
class OrderedLauncher final : public Launcher {
public:
    explicit OrderedLauncher(std::vector<std::string>& order) : order_(order) {}
    LaunchResult start(const fs::path& path, std::string_view parameters) override {
        order_.push_back("start");
        program = path;
        result = real_.start(path, parameters);
        return result;
    }
    fs::path program;
    LaunchResult result = -1;

private:
    std::vector<std::string>& order_;
    ShellLauncher real_;
};

struct Installation {
    Status status;
    std::vector<std::string> order;  // "clean-up", "start", "exit" as they happened
    fs::path program;                // what the launcher was asked to start
    LaunchResult result = -1;
};

class WindowsInstallTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto packages = environment_variable(L"VELMORA_UPDATE_PACKAGES");
        ASSERT_TRUE(packages) << "VELMORA_UPDATE_PACKAGES is not set: the tests run through install-run.sh";
        packages_ = fs::path(to_wide(*packages).value());
        // GetTempPathW reads TMP first: the installer folders go to this
        // test's own folder, whose name, like many a user profile's, is not
        // ASCII.
        saved_tmp_ = environment_variable(L"TMP");
        ASSERT_TRUE(SetEnvironmentVariableW(L"TMP", temp_.path().c_str()));
    }

    void TearDown() override {
        SetEnvironmentVariableW(L"TMP", saved_tmp_ ? to_wide(*saved_tmp_).value().c_str() : nullptr);
        SetEnvironmentVariableW(L"VELMORA_RECORDER_OUT", nullptr);
        remove_temp_content();
    }

    Installation install(const std::string& package, std::vector<std::string> arguments,
                         std::function<std::optional<std::string>()> system_root = [] {
                             return environment_variable(L"SYSTEMROOT");
                         }) {
        Installation run;
        KnownFolders folders;
        DaclPrivateFiles files;
        SystemRandom random;
        OrderedLauncher launcher(run.order);
        updater::WindowsInstallPorts ports{folders,
                                           files,
                                           random,
                                           launcher,
                                           std::move(system_root),
                                           [](int code) { return system_message(static_cast<DWORD>(code)); },
                                           [&] { run.order.push_back("clean-up"); },
                                           [&] { run.order.push_back("exit"); },
                                           kProcessId};
        updater::Settings settings;
        settings.endpoints = {"https://updates.velmora.test/"};
        settings.pubkey = read_file(packages_ / L"release.pub.b64");
        auto client = updater::UpdateClient::create(settings, "0.1.2", "Velmora", "velmora-desktop/0.1.2",
                                                    std::move(arguments),
                                                    updater::BuildMark::of("windows", "x86_64", "nsis"));
        if (!client) {
            run.status = std::unexpected(client.error());
            return run;
        }
        updater::UpdateOffer offer;
        offer.version = "1.4.0";
        offer.current_version = "0.1.2";
        offer.download_url = "https://updates.velmora.test/" + package;
        offer.signature = read_file(packages_ / (package + ".sig"));
        const std::string bytes = read_file(packages_ / package);
        EXPECT_FALSE(bytes.empty()) << package;
        run.status = updater::install_on_windows(
            *client, offer, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()), ports);
        run.program = launcher.program;
        run.result = launcher.result;
        return run;
    }

    // Everything in the temporary folder.
    std::vector<fs::path> temp_content() const {
        return {fs::directory_iterator(temp_.path()), fs::directory_iterator()};
    }

    // The one folder an installation left, after checking its name:
    // "Velmora-1.4.0-updater-" and six letters or digits.
    std::optional<fs::path> the_installer_dir() const {
        const auto content = temp_content();
        EXPECT_EQ(content.size(), 1u);
        if (content.size() != 1) return std::nullopt;
        const std::wstring name = content[0].filename().native();
        const std::wstring stem = L"Velmora-1.4.0-updater-";
        EXPECT_TRUE(fs::is_directory(content[0]));
        EXPECT_EQ(name.substr(0, stem.size()), stem);
        EXPECT_EQ(name.size(), stem.size() + 6) << to_utf8(name);
        for (wchar_t c : name.substr(stem.size()))
            EXPECT_TRUE(std::iswalnum(c) && c < 128) << to_utf8(name);
        return content[0];
    }

    // An installer that has just written its record may still be ending,
    // and its file cannot go before it has: removal is tried again for a
    // while.
    void remove_temp_content() {
        for (int attempt = 0; attempt < 500; ++attempt) {
            std::error_code ec;
            for (const auto& entry : temp_content()) fs::remove_all(entry, ec);
            if (temp_content().empty()) return;
            Sleep(20);
        }
        ADD_FAILURE() << "the temporary folder could not be emptied";
    }

    // Where the next started program writes its record.
    fs::path record_file() {
        const fs::path file = files_.path() / (std::to_wstring(records_made_++) + L".txt");
        EXPECT_TRUE(SetEnvironmentVariableW(L"VELMORA_RECORDER_OUT", file.c_str()));
        return file;
    }

    static constexpr std::uint32_t kProcessId = 4242;
    ScratchDir temp_{L"install temp \u0416"};
    // Records and the test's own system root, outside the temporary folder.
    ScratchDir files_{L"files"};
    fs::path packages_;
    std::optional<std::string> saved_tmp_;
    int records_made_ = 0;
};

// What the installer folder and the installer are created with (fault
// pinned: the list granted the user alone, and the Windows Installer
// service, which runs as SYSTEM, could fail to open an MSI package, 1619 or
// 2203, once the shell had ended).
TEST(PrivateFilesTest, OpenToTheUserAndReadableBySystemAndAdministratorsAlone) {
    for (auto [object, made] :
         {std::pair{PrivateObject::Folder, Made::Folder}, std::pair{PrivateObject::File, Made::Written}}) {
        SCOPED_TRACE(made == Made::Folder ? "folder" : "file");
        auto descriptor = private_security_descriptor(object);
        ASSERT_TRUE(descriptor) << descriptor.error().message;
        const auto list = access_list(descriptor->get());
        ASSERT_TRUE(list) << "no access list";
        EXPECT_EQ(*list, private_access(made));
    }
}

TEST_F(WindowsInstallTest, NsisInstallerRunsFromItsFolderWithTheUpdateSwitches) {
    struct Case {
        const char* name;
        std::string package;
        std::vector<std::string> arguments;
        std::wstring installer;  // its name in the installer folder
        std::string parameters;
    };
    const Case cases[] = {
        {"started by the user", "installer.exe", {}, L"Velmora-1.4.0-installer.exe", "/P /UPDATE /PID=4242 /R /ARGS"},
        {"started at login", "installer.exe", {"--autostart"}, L"Velmora-1.4.0-installer.exe",
         "/P /UPDATE /PID=4242 /R /ARGS --autostart"},
        {"inside a ZIP archive", "installer.zip", {"--autostart"}, L"Velmora Setup.exe",
         "/P /UPDATE /PID=4242 /R /ARGS --autostart"},
    };
    const std::string installer_bytes = read_file(packages_ / L"installer.exe");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path record_at = record_file();
        const Installation run = install(c.package, c.arguments);
        ASSERT_TRUE(run.status) << run.status.error().message;
        // The clean-up before the start, the end of the process after it.
        EXPECT_EQ(run.order, (std::vector<std::string>{"clean-up", "start", "exit"}));
        EXPECT_GT(run.result, 32);
        auto dir = the_installer_dir();
        ASSERT_TRUE(dir);
        const fs::path installer = *dir / c.installer;
        EXPECT_EQ(run.program, installer);

        auto record = installer_record(record_at);
        ASSERT_TRUE(record) << "the installer recorded nothing";
        EXPECT_EQ(record->parameters, c.parameters);
        EXPECT_TRUE(fs::equivalent(record->program, installer)) << to_utf8(record->program.native());
        // The folder and the installer stay for the installer, closed to
        // other users (fault pinned: the folder took the access list of the
        // temporary folder, which lets every user read what is in it).
        EXPECT_EQ(read_file(installer), installer_bytes);
        expect_private(*dir, Made::Folder);
        expect_private(installer, c.package.ends_with(".zip") ? Made::Extracted : Made::Written);
        if (c.package.ends_with(".zip")) {
            EXPECT_EQ(read_file(*dir / L"readme.txt"), "read me");
            EXPECT_EQ(read_file(*dir / L"bin" / L"helper.exe"), "MZ not the installer");
        }
        remove_temp_content();
    }
}

TEST_F(WindowsInstallTest, MsiPackageGoesToMsiexecOfTheSystemRoot) {
    // A system root of the test's own, holding the parameter recorder as
    // System32\msiexec.exe.
    const fs::path root = files_.path() / L"system root \u0416";
    const fs::path msiexec = root / L"System32" / L"msiexec.exe";
    fs::create_directories(msiexec.parent_path());
    auto self = KnownFolders().executable_path();
    ASSERT_TRUE(self) << self.error().message;
    fs::copy_file(self->parent_path() / L"velmora_param_recorder.exe", msiexec);
    const std::string root_text = to_utf8(root.native());

    struct Case {
        const char* name;
        std::string package;
        std::vector<std::string> arguments;
        std::wstring msi;  // its name in the installer folder
        std::string launch_app_args;
    };
    const Case cases[] = {
        {"started by the user", "package.msi", {}, L"Velmora-1.4.0-installer.msi", "LAUNCHAPPARGS=\"\""},
        {"started at login", "package.msi", {"--autostart"}, L"Velmora-1.4.0-installer.msi",
         "LAUNCHAPPARGS=\"--autostart\""},
        {"inside a ZIP archive", "msi.zip", {}, L"setup.msi", "LAUNCHAPPARGS=\"\""},
    };
    const std::string msi_bytes = read_file(packages_ / L"package.msi");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path record_at = record_file();
        const Installation run = install(c.package, c.arguments, [&] { return std::optional<std::string>(root_text); });
        ASSERT_TRUE(run.status) << run.status.error().message;
        EXPECT_EQ(run.order, (std::vector<std::string>{"clean-up", "start", "exit"}));
        EXPECT_GT(run.result, 32);
        EXPECT_EQ(run.program, msiexec);
        auto dir = the_installer_dir();
        ASSERT_TRUE(dir);
        const fs::path package = *dir / c.msi;

        auto record = recorder_record(record_at);
        ASSERT_TRUE(record) << "msiexec was not started";
        EXPECT_EQ(record->parameters, "/i \"" + to_utf8(package.native()) +
                                          "\" /passive /promptrestart AUTOLAUNCHAPP=True " + c.launch_app_args);
        EXPECT_EQ(record->program, msiexec);
        EXPECT_EQ(read_file(package), msi_bytes);
        // Readable by the Windows Installer service, which runs as SYSTEM
        // (fault pinned: the folder and the package granted the user alone,
        // and the service could fail to open the package, 1619 or 2203,
        // once the shell had ended).
        expect_private(*dir, Made::Folder);
        expect_private(package, c.package.ends_with(".zip") ? Made::Extracted : Made::Written);
        remove_temp_content();
    }
}

TEST_F(WindowsInstallTest, FailuresLeaveNoFolderAndEndNothing) {
    struct Case {
        const char* name;
        std::string package;
        std::vector<std::string> order;
    };
    const Case cases[] = {
        // bin\setup.exe is not at the top, and "EXE" is not exactly "exe".
        {"no installer at the top of the archive", "no-installer.zip", {}},
        // Fault pinned: a folder named like an installer was started, which
        // opened it in the file manager with a result that read as an
        // installer started, and the shell ended.
        {"only a folder named like an installer", "folder.zip", {}},
        {"an installer the system cannot start", "broken.exe", {"clean-up", "start"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Installation run = install(c.package, {});
        ASSERT_FALSE(run.status);
        EXPECT_EQ(run.order, c.order);
        EXPECT_TRUE(temp_content().empty());
        if (c.order.empty()) {
            EXPECT_EQ(run.status.error().message, "binary for the current target not found in the archive");
        } else {
            // ShellExecuteW's own refusal, in the system's words.
            EXPECT_EQ(run.result, ERROR_BAD_FORMAT);
            EXPECT_EQ(run.status.error().message, system_message(static_cast<DWORD>(run.result)));
            EXPECT_EQ(run.status.error().message.find("error "), std::string::npos) << run.status.error().message;
        }
    }
}

} // namespace
} // namespace velmora::windows_platform
