/*
 * Checks how a semicolon-separated list of file patterns is split, row by row from one table.
 */
#include "shell/core/file_patterns.hpp"

#include <gtest/gtest.h>

namespace {

// Repeats are compared with case, so *.ZIP stays beside *.zip; first occurrences set the order.
TEST(FilePatterns, SplitsOnSemicolonsTrimmingBlanksAndDroppingEmptiesAndRepeats) {
  struct Case {
    const char* text;
    std::vector<std::string> patterns;
  };
  const Case cases[] = {
      {"*.pem", {"*.pem"}},
      {"*.zip; *.ZIP ;*.zip", {"*.zip", "*.ZIP"}},
      {" ;;\t*.pem;  ; ", {"*.pem"}},
      {"", {}},
      {"*.a;*.b;*.a;*.c", {"*.a", "*.b", "*.c"}},
      {"\r\n*.key\v\f", {"*.key"}},
      {"*. pem", {"*. pem"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::splitPatterns(c.text), c.patterns) << "for \"" << c.text << "\"";
  }
}

}  // namespace
