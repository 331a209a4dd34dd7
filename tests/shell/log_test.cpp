// The shell's lines on standard error: prefix, message, one line each.
#include "shell/core/log.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/captured_fd.hpp"

namespace {

TEST(LogTest, ErrorsAreOnePrefixedLineEach) {
  testsupport::CapturedFd err(STDERR_FILENO);
  shell::logError("bridge: call message is not text");
  // An empty message still makes a line of its own, with just the prefix.
  shell::logError("");
  EXPECT_EQ(err.text(), "ERR | bridge: call message is not text\nERR | \n");
}

// The child's standard error must be this line and nothing else, hence both anchors.
TEST(LogDeathTest, FatalWritesItsLineAndEndsWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(shell::fatal("no page assets"), ::testing::ExitedWithCode(1),
              "^FAT \\| no page assets\n$");
}

// Unlike fatal(), this line opens with date and time and has no prefix. The pattern for seconds
// also admits 60, a leap second.
TEST(LogDeathTest, AStoppedStartUpIsOneTimeStampedLineAndStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(shell::stopStartup("no index.html in the page assets"), ::testing::ExitedWithCode(1),
              "^[0-9]{4}/[01][0-9]/[0-3][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] "
              "no index\\.html in the page assets\n$");
}

}  // namespace
