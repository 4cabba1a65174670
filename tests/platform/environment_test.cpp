/*
 * Checks the POSIX Environment from NewPosixEnvironment against the real process variables, which
 * each test sets, empties or unsets with ScopedEnv objects before asking for a value. The tests
 * cover lookup by name. They cover the order of fallbacks for the user profile: USERPROFILE, then
 * HOME, then the password entry of the effective uid. They also cover how the computer name falls
 * back to the host name and the user name to the login name of the uid.
 */
#include "platform/environment.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "platform/posix/posix_environment.h"
#include "tests/support/helpers.h"

namespace glimra::platform {
namespace {

using glimra::testing::ScopedEnv;

class EnvironmentTest : public ::testing::Test {
 protected:
  // Each ScopedEnv in a test is made after this member, so the tests expect it to see variables
  // set after it was created.
  std::unique_ptr<Environment> env_ = NewPosixEnvironment();
};

TEST_F(EnvironmentTest, GetReadsOnlyWellFormedNames) {
  ScopedEnv set("GLIMRA_TEST_VALUE", "a=b c");
  ScopedEnv empty("GLIMRA_TEST_EMPTY", "");
  ScopedEnv unset("GLIMRA_TEST_UNSET", std::nullopt);
  EXPECT_EQ(env_->Get("GLIMRA_TEST_VALUE"), "a=b c");
  EXPECT_EQ(env_->Get("GLIMRA_TEST_EMPTY"), "");  // set but empty is still set
  EXPECT_EQ(env_->Get("GLIMRA_TEST_UNSET"), std::nullopt);
  EXPECT_EQ(env_->Get(""), std::nullopt);
  // An empty name and a name holding '=' count as no name, so both give nullopt even though
  // GLIMRA_TEST_VALUE itself is set.
  EXPECT_EQ(env_->Get("GLIMRA_TEST_VALUE=a"), std::nullopt);
}

TEST_F(EnvironmentTest, UserProfilePrefersUserprofileOverHome) {
  ScopedEnv home("HOME", "/home/from-home");
  {
    ScopedEnv profile("USERPROFILE", "/profiles/from-profile");
    EXPECT_EQ(env_->UserProfile(), "/profiles/from-profile");
  }
  ScopedEnv profile("USERPROFILE", std::nullopt);
  EXPECT_EQ(env_->UserProfile(), "/home/from-home");
}

// An empty identity variable is no value: an empty profile would mean "/".
TEST_F(EnvironmentTest, EmptyIdentityVariablesCountAsUnset) {
  ScopedEnv home("HOME", "/home/from-home");
  ScopedEnv profile("USERPROFILE", "");
  EXPECT_EQ(env_->UserProfile(), "/home/from-home");
  {
    ScopedEnv empty_home("HOME", "");
    const passwd* pw = getpwuid(geteuid());
    // With USERPROFILE and HOME both empty, the profile comes from the password entry of the
    // effective uid, or is empty text when there is no entry.
    EXPECT_EQ(env_->UserProfile(), pw ? pw->pw_dir : "");
  }
  ScopedEnv computer("COMPUTERNAME", "");
  // An empty COMPUTERNAME and an empty USERNAME fall back in the same way, so neither answer is
  // empty.
  EXPECT_FALSE(env_->ComputerName().empty());
  ScopedEnv user("USERNAME", "");
  EXPECT_FALSE(env_->UserName().empty());
}

TEST_F(EnvironmentTest, ComputerNameFallsBackToTheHostName) {
  {
    ScopedEnv name("COMPUTERNAME", "BUILD-07");
    EXPECT_EQ(env_->ComputerName(), "BUILD-07");
  }
  ScopedEnv name("COMPUTERNAME", std::nullopt);
  char host[256] = {};
  // One byte is held back from gethostname, so the zeroed buffer stays terminated even when the
  // name fills the rest.
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  EXPECT_EQ(env_->ComputerName(), host);
}

TEST_F(EnvironmentTest, UserNameFallsBackToTheLoginNameOfTheUser) {
  {
    ScopedEnv name("USERNAME", "jdoe");
    EXPECT_EQ(env_->UserName(), "jdoe");
  }
  const passwd* pw = getpwuid(geteuid());
  if (pw == nullptr) GTEST_SKIP() << "the user has no password entry";
  std::string login = pw->pw_name;
  ScopedEnv name("USERNAME", std::nullopt);
  // USER names someone else, and the expected name is still the login from the password entry.
  ScopedEnv user("USER", "someone-else");  // the uid decides, not $USER
  EXPECT_EQ(env_->UserName(), login);
}

}  // namespace
}  // namespace glimra::platform
