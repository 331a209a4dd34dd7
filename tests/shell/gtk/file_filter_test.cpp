/*
 * Builds filters from pattern strings and asks each, through the probe, whether a chooser would
 * list a given name. A table covers the matches and refusals, and a second test covers a pattern
 * string that yields no filter.
 */
#include "shell/gtk/file_filter.hpp"

#include <gtest/gtest.h>

#include "tests/shell/gtk/file_filter_probe.hpp"

namespace {

TEST(FilePatterns, FiltersMatchExtensionsWhateverTheirCase) {
  struct Case {
    const char* pattern;
    const char* name;
    bool accepted;
  };
  // A pattern has to cover the whole name: "*.zip" refuses "data.zip " for its trailing space.
  // Semicolons separate alternatives, so "*.zip;*.pem" takes "x.Pem" by its second part.
  const Case cases[] = {
      {"*.pem", "key.pem", true},
      {"*.pem", "KEY.PEM", true},
      {"*.pem", "Key.Pem", true},
      {"*.PEM", "key.pem", true},
      {"*.zip", "DATA.ZIP", true},
      {"*.zip;*.pem", "x.Pem", true},
      {"*.pem", "key.pem.txt", false},
      {"*.pem", "key.pen", false},
      {"*.pem", "keypem", false},
      {"*.zip", "data.zip ", false},
      {"*.[pk]em", "A.KEM", true},
      {"*.[!p]em", "a.PEM", false},
      {"*.\\[x]", "a.[X]", true},
      {"*.été", "a.ÉTÉ", true},
      // Names from older archivers, in Latin-1: matched on the name itself.
      {"*.zip", "pkg\xe4.zip", true},
      {"*.pem", "KEY\xe4.PEM", true},
      {"*.pem", "key.pem\xe4", false},
      {"*.zip", "\xff\xfe", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " against \"" + c.name + "\"");
    auto filter = shell::gtk::newFileFilter({.displayName = "Files", .pattern = c.pattern});
    ASSERT_NE(filter, nullptr);
    EXPECT_STREQ(gtk_file_filter_get_name(filter.get()), "Files");
    EXPECT_EQ(guitest::filterAccepts(filter.get(), c.name), c.accepted);
  }
}

// Split at the semicolon, " ; " leaves two blank pieces, and the result is null, not a filter that
// refuses everything.
TEST(FilePatterns, AFilterWithoutPatternsIsLeftOut) {
  EXPECT_EQ(shell::gtk::newFileFilter({.displayName = "None", .pattern = " ; "}), nullptr);
}

}  // namespace
