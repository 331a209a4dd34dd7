/*
 * Checks that the secret made for a launch has a fixed form and differs from one call to the next,
 * and that the comparison accepts nothing but the exact text.
 */
#include "shell/core/launch_secret.hpp"

#include <gtest/gtest.h>

namespace {

TEST(LaunchSecretTest, IsSixtyFourHexDigitsAndNewForEachLaunch) {
  const auto first = shell::makeLaunchSecret();
  const auto second = shell::makeLaunchSecret();
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(first->size(), 64u);
  EXPECT_EQ(first->find_first_not_of("0123456789abcdef"), std::string::npos) << *first;
  EXPECT_NE(*first, *second);
}

// The refused rows miss by a first or last digit, by letter case or by length.
TEST(LaunchSecretTest, OnlyTheWholeSecretIsAccepted) {
  const std::string secret = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  struct Case {
    std::string given;
    bool accepted;
  };
  // The last row gives its length because it ends in a NUL: 63 matching digits and the NUL make 64
  // bytes, so size alone would not tell it from the secret.
  const Case cases[] = {
      {secret, true},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdee", false},
      {"1123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", false},
      {"0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef", false},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde", false},
      {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef0", false},
      {"", false},
      {std::string("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde\0", 64), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::isLaunchSecret(c.given, secret), c.accepted) << "for \"" << c.given << "\"";
  }
}

}  // namespace
