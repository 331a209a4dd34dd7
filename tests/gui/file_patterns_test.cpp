/*
 * Checks splitPatterns as a plain text function, comparing whole lists so that order counts too.
 */
#include "shell/gtk/file_patterns.hpp"

#include <gtest/gtest.h>

namespace {

TEST(FilePatterns, SplitsOnSemicolonsTrimmingBlanksAndDroppingEmptiesAndRepeats) {
  struct Case {
    const char* text;
    std::vector<std::string> patterns;
  };
  // Repeats are compared with their case: "*.zip; *.ZIP ;*.zip" keeps two entries, each at its
  // first place.
  const Case cases[] = {
      {"*.pem", {"*.pem"}},
      {"*.zip; *.ZIP ;*.zip", {"*.zip", "*.ZIP"}},
      {" ;;\t*.pem;  ; ", {"*.pem"}},
      {"", {}},
      {"*.a;*.b;*.a;*.c", {"*.a", "*.b", "*.c"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::gtk::splitPatterns(c.text), c.patterns) << "for \"" << c.text << "\"";
  }
}

}  // namespace
