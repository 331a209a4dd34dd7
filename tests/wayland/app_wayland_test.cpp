// The tessmark-velmora binary under Wayland, as most desktops now run it:
// a headless Weston of the test's own and no X server at all.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include "tests/gui/support/child_process.hpp"
#include "tests/gui/support/display_environment.hpp"
#include "tests/gui/support/png_image.hpp"
#include "tests/support/keys.hpp"
#include "tests/wayland/weston_display.hpp"

namespace {

using namespace std::chrono_literals;

// How much of the picture is the page: its dark background, and the blue of
// its Decrypt button, which no other part of the screen has.
struct PageColours {
  double background = 0;  // share of all pixels
  int buttonBlue = 0;     // pixels
};

PageColours measure(const std::string& png) {
  PageColours found;
  const auto picture = guitest::readPng(png);
  if (!picture)
    return found;
  long background = 0;
  const auto near = [](int value, int target) {
    return value >= target - 6 && value <= target + 6;
  };
  for (int y = 0; y < picture->height; ++y) {
    for (int x = 0; x < picture->width; ++x) {
      const auto [red, green, blue] = picture->pixel(x, y);
      // #1b2636
      if (near(red, 0x1b) && near(green, 0x26) && near(blue, 0x36))
        ++background;
      // oklch(62.3% .214 259.815), about rgb(43, 127, 255)
      if (red < 90 && green > 100 && green < 160 && blue > 220)
        ++found.buttonBlue;
    }
  }
  found.background = double(background) / (double(picture->width) * picture->height);
  return found;
}

// A compositor without a seat (no keyboard, no pointer) makes the toolkit
// complain; a desktop always has one. Every other critical warning still
// counts.
std::string unexpectedCriticals(const std::string& errors) {
  std::istringstream lines(errors);
  std::string unexpected;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("CRITICAL") == std::string::npos || guitest::isSeatlessCompositorNoise(line))
      continue;
    unexpected += line + "\n";
  }
  return unexpected;
}

TEST(Wayland, StartsDrawsThePageAndEndsWithStatusZeroOnSigterm) {
  waylandtest::WestonDisplay weston;
  testsupport::TempDir dir;
  guitest::ChildProcess app(VELMORA_APP_BINARY, dir.path());

  // The web process paints a little after the window maps.
  const std::string shot = VELMORA_WAYLAND_OUTPUT_DIR "/wayland-window.png";
  PageColours colours;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline && app.running()) {
    if (weston.screenshot(shot)) {
      colours = measure(shot);
      if (colours.background > 0.3 && colours.buttonBlue > 2000)
        break;
    }
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(app.running()) << app.standardError();
  EXPECT_GT(colours.background, 0.3) << "no page in " << shot << "\n" << weston.log();
  EXPECT_GT(colours.buttonBlue, 2000) << "no Decrypt button in " << shot;

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(), 0) << app.standardError();
  // The startup line is all a run without a decryption writes there.
  const std::string out = app.standardOutput();
  EXPECT_TRUE(out.starts_with("ctx: ") && out.find('\n') == out.size() - 1) << out;
  EXPECT_NE(app.standardError().find("Ctrl+C detected. Shutting down..."), std::string::npos)
      << app.standardError();
  EXPECT_EQ(app.standardError().find("ERR | "), std::string::npos) << app.standardError();
  EXPECT_EQ(unexpectedCriticals(app.standardError()), "");
}

}  // namespace
