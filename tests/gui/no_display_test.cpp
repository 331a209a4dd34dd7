// The tessmark-velmora binary started where it finds no display.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/keys.hpp"
#include "tests/support/tool_run.hpp"

namespace {

// Started where no display can be opened, the program says which it tried
// in one line and ends as the manual says a stopped start-up ends.
TEST(NoDisplayTest, SaysWhichDisplayItTriedInOneLineAndEndsWithStatusOne) {
  testsupport::TempDir dir;
  struct Case {
    std::vector<std::string> unset;
    std::vector<std::string> set;
    std::string said;
  };
  const Case cases[] = {
      {{"DISPLAY", "WAYLAND_DISPLAY"},
       {},
       "tessmark-velmora: cannot open a display: neither WAYLAND_DISPLAY nor DISPLAY is set\n"},
      {{"WAYLAND_DISPLAY"}, {"DISPLAY=:987"}, "tessmark-velmora: cannot open display ':987'\n"},
      {{"DISPLAY"},
       {"WAYLAND_DISPLAY=nowhere"},
       "tessmark-velmora: cannot open display 'nowhere'\n"},
      {{},
       {"DISPLAY=:987", "WAYLAND_DISPLAY=nowhere"},
       "tessmark-velmora: cannot open display 'nowhere' or ':987'\n"},
      {{},
       {"DISPLAY=:987", "WAYLAND_DISPLAY=nowhere", "GDK_BACKEND=x11"},
       "tessmark-velmora: cannot open display ':987'\n"},
      {{"WAYLAND_DISPLAY"},
       {"DISPLAY=:9\n87\x1b[2J"},
       "tessmark-velmora: cannot open display ':9\\n87\\033[2J'\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.said);
    // Where a Wayland socket would be, none is.
    std::vector<std::string> args = {"-u", "GDK_BACKEND"};
    for (const auto& name : c.unset)
      args.insert(args.end(), {"-u", name});
    args.push_back("XDG_RUNTIME_DIR=" + dir.path());
    args.insert(args.end(), c.set.begin(), c.set.end());
    args.push_back(VELMORA_APP_BINARY);
    testsupport::StartedTool app("/usr/bin/env", dir.path(), args, testsupport::Streams::Files);
    const auto outcome = app.wait();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(outcome->status, 1);
    EXPECT_EQ(outcome->err, c.said);
  }
}

}  // namespace
