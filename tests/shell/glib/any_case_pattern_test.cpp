/*
 * Checks how a glob pattern is rewritten so that its letters match in any case.
 */
#include "shell/glib/any_case_pattern.hpp"

#include <gtest/gtest.h>

namespace {

// A letter's own case leads its set. Existing sets are widened in place, an escaped or unclosed
// bracket counts as plain text, and an invalid UTF-8 byte passes through.
TEST(AnyCasePatternTest, EachLetterStandsForAllItsCases) {
  struct Case {
    const char* pattern;
    const char* anyCase;
  };
  const Case cases[] = {
      {"*.pem", "*.[pP][eE][mM]"},
      {"*.PEM", "*.[Pp][Ee][Mm]"},
      {"*.7z", "*.7[zZ]"},
      {"*.[pk]em", "*.[pkPK][eE][mM]"},
      {"*.[!p]em", "*.[!pP][eE][mM]"},
      {"*.[a-c]", "*.[a-cA-C]"},
      {"*.[]x]", "*.[]xX]"},
      {"*.\\[x]", "*.\\[[xX]]"},
      {"[ab", "[[aA][bB]"},
      {"*.été", "*.[éÉ][tT][éÉ]"},
      {"\xc7\x86", "[\xc7\x86\xc7\x84\xc7\x85]"},  // dz digraph: lower, upper, title
      {"\xff.pem", "\xff.[pP][eE][mM]"},
      {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shell::glib::anyCasePattern(c.pattern), c.anyCase) << "for \"" << c.pattern << "\"";
  }
}

}  // namespace
