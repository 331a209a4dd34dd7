// A key file's name in a hint, as the command a person pastes: bash must
// read the word back as exactly the name's bytes, and the word must be
// printable, so that the hint is one line that shows as it is.
#include <gtest/gtest.h>

#include <string>

#include "cli/key_hint.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/tool_run.hpp"

namespace {

TEST(ShellWord, BashReadsBackTheVeryName) {
  const testsupport::TempDir logs;
  struct Case {
    std::string name;
    std::string word;
  };
  const Case cases[] = {
      {"key.pem", "key.pem"},
      {"/home/u/.velmora/key-2.pem", "/home/u/.velmora/key-2.pem"},
      {"my key.pem", "'my key.pem'"},
      {"it's.pem", "'it'\"'\"'s.pem'"},
      {"a\\b.pem", "'a\\b.pem'"},
      {"$HOME`id`.pem", "'$HOME`id`.pem'"},
      {"schlüssel.pem", "'schlüssel.pem'"},
      {"-key.pem", "./-key.pem"},
      {"line\nfeed.pem", "$'line\\nfeed.pem'"},
      {"tab\tand 'quote' and \\.pem", "$'tab\\tand \\'quote\\' and \\\\.pem'"},
      {"esc\x1b[31m.pem", "$'esc\\x1b[31m.pem'"},
      {"latin1-\xe4.pem", "$'latin1-\\xe4.pem'"},
      {"c1-\xc2\x9b.pem", "$'c1-\\xc2\\x9b.pem'"},
      {"del\x7f.pem", "$'del\\x7f.pem'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const std::string word = cli::shellWord(c.name);
    EXPECT_EQ(word, c.word);
    const testsupport::ToolOutcome read =
        testsupport::runTool("/bin/bash", logs.path(), {"-c", "printf %s " + word});
    EXPECT_EQ(read.status, 0) << read.err;
    EXPECT_EQ(read.out, c.name.starts_with('-') ? "./" + c.name : c.name);
  }
}

}  // namespace
