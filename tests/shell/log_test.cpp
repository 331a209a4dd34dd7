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

// A message names what the page sent: its line feeds and escape sequences
// would forge a line of ours or act on the terminal. Escaped as the command
// line escapes its own messages, it stays one line that reads back whole.
TEST(LogTest, AMessageStaysOneLineWhateverItHolds) {
  testsupport::CapturedFd err(STDERR_FILENO);
  shell::logError("bridge: refused a call to 'x\nFAT | forged\x1b]0;t\x07\x1b[2J' from outside");
  shell::logError(
      "method 'a\\b\r\x9b"
      "2J\xc2\x9b' not registered");
  EXPECT_EQ(err.text(),
            "ERR | bridge: refused a call to 'x\\nFAT | forged\\033]0;t\\a\\033[2J' from outside\n"
            "ERR | method 'a\\\\b\\r\\x9b2J\\302\\233' not registered\n");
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

TEST(LogDeathTest, ARefusedStartIsOneLineNamedByTheProgramAndStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(shell::refuseStart("tessmark-velmora", "cannot open display ':9\n1'"),
              ::testing::ExitedWithCode(1), "^tessmark-velmora: cannot open display ':9\\\\n1'\n$");
}

}  // namespace
