// Whether this user can elevate: the rule over what the token says, and the
// real token's answers.
#include <gtest/gtest.h>
#include <windows.h>

#include "platform/windows/elevation.hpp"
#include "support.hpp"

namespace velmora::windows_platform {
namespace {

TEST(ElevationTest, AnAdministratorWithOrWithoutTheRightsInUseCanElevateAndNobodyElse) {
    struct Case {
        const char* who;
        TokenFacts facts;
        bool can_elevate;
    };
    const Case cases[] = {
        {"an elevated administrator (or User Account Control off)", {true, false, false}, true},
        {"an administrator in Admin Approval Mode, not elevated", {false, true, true}, true},
        // A standard user has no split token: the prompt would ask for
        // someone else's credentials.
        {"a standard user", {false, false, false}, false},
        // The filtered token of a user whose full token is no administrator's
        // (a split token for another reason).
        {"a split token without Administrators", {false, true, false}, false},
        // A linked token counts only for the filtered half of a split token.
        {"a linked administrator token without a split", {false, false, true}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        EXPECT_EQ(can_elevate_with(c.facts), c.can_elevate);
    }
}

// Wine runs every program as an administrator with its rights in use, and
// has no User Account Control: the standard user's answer comes only from
// the table above (and the update tests' elevation switch).
TEST(ElevationTest, TheProcessTokenIsReadWhereWineAnswersAsAnAdministrator) {
    if (!windows_test::under_wine()) GTEST_SKIP() << "the answer depends on the Windows account";
    const TokenFacts facts = this_process_token_facts();
    EXPECT_TRUE(facts.administrators_enabled);
    EXPECT_FALSE(facts.limited_split_token);
    EXPECT_TRUE(TokenElevation().can_elevate());
}

} // namespace
} // namespace velmora::windows_platform
