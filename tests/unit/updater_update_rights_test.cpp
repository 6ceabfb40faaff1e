// Who installs an update: the table over the installer kind of the build
// and whether its user can elevate.
#include <gtest/gtest.h>

#include "updater/update_rights.hpp"

namespace velmora::updater {
namespace {

class FixedElevation final : public Elevation {
public:
    explicit FixedElevation(bool answer) : answer_(answer) {}
    bool can_elevate() const override {
        ++asked;
        return answer_;
    }
    mutable int asked = 0;

private:
    bool answer_;
};

TEST(UpdateRights, OnlyAPerMachineInstallationWhoseUserCannotElevateLeavesTheUpdateToTheAdministrator) {
    struct Case {
        const char* kind;  // as the build is marked; "" and "zip": no installer kind
        bool can_elevate;
        bool left_to_administrator;
        bool asked;
    };
    const Case cases[] = {
        {"msi", false, true, true},   {"msi", true, false, true},
        {"nsis", false, false, false}, {"nsis", true, false, false},
        {"deb", false, false, false}, {"deb", true, false, false},
        {"appimage", false, false, false}, {"rpm", false, false, false},
        {"", false, false, false},    {"zip", false, false, false},
        // Kinds are compared exactly.
        {"MSI", false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + (c.can_elevate ? ", can elevate" : ", cannot elevate"));
        FixedElevation elevation(c.can_elevate);
        EXPECT_EQ(update_left_to_administrator(BuildMark::of("windows", "x86_64", c.kind), elevation),
                  c.left_to_administrator);
        EXPECT_EQ(elevation.asked, c.asked ? 1 : 0);
    }
}

TEST(UpdateRights, TheLineNamesTheVersionAndTheAdministrator) {
    EXPECT_EQ(left_to_administrator_line("1.4.0-rc.1"),
              "[updater] version 1.4.0-rc.1 is available, but this installation is for all users of the computer and "
              "this account cannot install it: the update is left to the administrator");
}

} // namespace
} // namespace velmora::updater
