// The command-line reader the three tools share, on its own: which word is
// an option, an option's value, an operand, and what ends the reading.
#include "cli/arguments.hpp"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

namespace {

struct Case {
  std::vector<const char*> words;
  // What the reading asks for, or the usage error's text.
  std::string outcome;
  // What was taken, in order.
  std::string taken;
};

class Reader {
 public:
  std::string read(const std::vector<const char*>& words) {
    taken_.clear();
    bool loud = false;
    const cli::Option options[] = {
        {.shortName = 'q',
         .longName = "quiet",
         .take = [&](std::string_view value) { return note("q", value); }},
        {.shortName = 'o',
         .needs = "an argument",
         .take = [&](std::string_view value) { return note("o", value); }},
        {.longName = "fd",
         .needs = "a number",
         .take = [&](std::string_view value) -> common::Result<void> {
           if (value == "x") {
             return common::fail("bad fd: x");
           }
           return note("fd", value);
         }},
        cli::flag(0, "loud", loud),
    };
    const cli::TakeValue operand = [&](std::string_view word) -> common::Result<void> {
      if (word == "refused") {
        return common::fail("unexpected argument refused");
      }
      return note("operand", word);
    };
    const common::Result<cli::Request> request = cli::parseArguments(options, operand, words);
    if (loud) {
      taken_ += "loud;";
    }
    if (!request) {
      return request.error().message();
    }
    switch (*request) {
      case cli::Request::kRun:
        return "run";
      case cli::Request::kHelp:
        return "help";
      case cli::Request::kVersion:
        return "version";
    }
    return "";
  }
  const std::string& taken() const { return taken_; }

 private:
  common::Result<void> note(std::string_view what, std::string_view value) {
    taken_.append(what).append("=").append(value).append(";");
    return {};
  }
  std::string taken_;
};

void expectReadings(std::span<const Case> cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    Reader reader;
    EXPECT_EQ(reader.read(c.words), c.outcome);
    EXPECT_EQ(reader.taken(), c.taken);
  }
}

TEST(Arguments, ReadsTheWordsInOrder) {
  const Case cases[] = {
      {{}, "run", ""},
      {{"a", "-q", "b", "--quiet"}, "run", "operand=a;q=;operand=b;q=;"},
      {{"--loud"}, "run", "loud;"},
      // A value is the next word, whatever it looks like.
      {{"-o", "x", "-o", "-", "-o", "--"}, "run", "o=x;o=-;o=--;"},
      {{"--fd", "3", "--fd=4", "--fd=", "--fd=5=6"}, "run", "fd=3;fd=4;fd=;fd=5=6;"},
      // "--" ends the options; "-" alone is an operand.
      {{"--", "-q", "--help", "--"}, "run", "operand=-q;operand=--help;operand=--;"},
      {{"-", "-q"}, "run", "operand=-;q=;"},
  };
  expectReadings(cases);
}

TEST(Arguments, StopsAtTheFirstWordThatEndsTheReading) {
  const Case cases[] = {
      {{"--help"}, "help", ""},
      {{"-h"}, "help", ""},
      {{"--version"}, "version", ""},
      {{"-V"}, "version", ""},
      {{"a", "--help", "-x"}, "help", "operand=a;"},
      {{"-x", "--help"}, "unknown option -x", ""},
      {{"-o"}, "option -o needs an argument", ""},
      {{"-q", "--fd"}, "option --fd needs a number", "q=;"},
      {{"--fd", "x", "-q"}, "bad fd: x", ""},
      {{"a", "refused", "b"}, "unexpected argument refused", "operand=a;"},
      // Only a whole word names an option: no bundles, no value glued to a
      // short option, no abbreviations, no value for an option without one.
      {{"-qq"}, "unknown option -qq", ""},
      {{"-ox"}, "unknown option -ox", ""},
      {{"--qui"}, "unknown option --qui", ""},
      {{"--quiet=1"}, "unknown option --quiet=1", ""},
      {{"--help=1"}, "unknown option --help=1", ""},
      {{"-fd"}, "unknown option -fd", ""},
      {{"--o", "x"}, "unknown option --o", ""},
      {{"---q"}, "unknown option ---q", ""},
  };
  expectReadings(cases);
}

TEST(Arguments, TheUsageIsTheHelpUpToItsFirstBlankLine) {
  const cli::Program program{.name = "tool",
                             .help = "usage: tool -a\n       tool -b\n\nMore.\n\nAnd more.\n",
                             .version = "1.0"};
  EXPECT_EQ(cli::usageOf(program), "usage: tool -a\n       tool -b\n");
}

}  // namespace
