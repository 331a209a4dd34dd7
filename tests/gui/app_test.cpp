// The tessmark-velmora binary as a user starts and quits it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "tests/gui/support/child_process.hpp"
#include "tests/gui/support/x11_client.hpp"
#include "tests/gui/support/xvfb_display.hpp"
#include "tests/support/keys.hpp"

namespace {

// The window is looked up by this exact title in both fixtures and stand-alone tests here, so a
// renamed window fails as "not found" before anything else is checked.
constexpr const char* kTitle = "Tessmark Velmora";
// Searched for as one piece, line feeds included: the text must stand on a line of its own in
// standard error to count as found.
constexpr std::string_view kNotice = "\nCtrl+C detected. Shutting down...\n";

// Opens the package's picker from the keyboard, as a user does with Tab and
// Space; tried again while the page is still coming up and takes no keys.
std::optional<Window> openPackagePicker(guitest::X11Client& x11, Window window) {
  std::optional<Window> dialog;
  for (int attempt = 0; attempt < 20 && !dialog; ++attempt) {
    x11.pressKeys(window, "Tab");
    x11.pressKeys(window, "space");
    dialog = x11.waitForWindow("Select Encrypted Zip File", std::chrono::seconds(1));
  }
  return dialog;
}

// Splits at line feeds and counts a last line without one too. The prefix must open the line:
// "ctx: a\nx ctx: b\nctx: c" holds two lines starting with "ctx: ", not three.
int countLinesStartingWith(const std::string& text, std::string_view prefix) {
  std::istringstream lines(text);
  int count = 0;
  for (std::string line; std::getline(lines, line);)
    count += line.starts_with(prefix) ? 1 : 0;
  return count;
}

// Starts the program afresh for each test. Member order matters: the folder exists before the
// process that is given its path, and is destroyed after it.
class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Zero is no valid X window id, so it can stand for "not found". The fatal assertion makes
    // gtest skip the test body, which would otherwise address window 0.
    window = x11.waitForWindow(kTitle).value_or(0);
    ASSERT_NE(window, 0u) << "no window titled \"" << kTitle << "\"\n" << app.standardError();
  }

  testsupport::TempDir dir;
  guitest::ChildProcess app{VELMORA_APP_BINARY, dir.path()};
  guitest::X11Client x11;
  Window window = 0;
};

TEST_F(AppTest, OpensItsCentredWindowAndWritesOneContextLine) {
  const auto geometry = x11.geometry(window);
  const auto screen = x11.screen();
  EXPECT_EQ(geometry.width, 1024);
  EXPECT_GT(geometry.height, 786) << "the page gets 786 and the menu bar comes on top";
  // The same whole-number halving on both axes: on a screen 1280 wide, x is (1280 - 1024) / 2 =
  // 128.
  EXPECT_EQ(geometry.x, (screen.width - geometry.width) / 2);
  EXPECT_EQ(geometry.y, (screen.height - geometry.height) / 2);

  // Output is read only after the exit, so a second context line or an error written during the
  // shutdown is caught as well.
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(), 0);
  EXPECT_EQ(countLinesStartingWith(app.standardOutput(), "ctx: "), 1) << app.standardOutput();
  EXPECT_EQ(app.standardError().find("ERR | "), std::string::npos) << app.standardError();
}

// Started from the build tree, where no icon theme knows the application,
// as from an installation without an SVG loader.
TEST_F(AppTest, TheWindowHasItsIconHoweverItIsStarted) {
  const auto sizes = x11.iconSizes(window);
  ASSERT_FALSE(sizes.empty()) << "no _NET_WM_ICON";
  EXPECT_TRUE(std::ranges::any_of(sizes, [](auto size) { return size.first <= 32; }))
      << "no image for a panel";
  EXPECT_TRUE(std::ranges::any_of(sizes, [](auto size) { return size.first >= 128; }))
      << "no image for a window switcher";
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(), 0);
}

enum class QuitBy { Terminate, Interrupt, Hangup, CloseButton, CtrlQ };

class QuitTest : public AppTest, public ::testing::WithParamInterface<QuitBy> {};

TEST_P(QuitTest, EndsWithStatusZero) {
  switch (GetParam()) {
    case QuitBy::Terminate:
      app.signal(SIGTERM);
      break;
    case QuitBy::Interrupt:
      app.signal(SIGINT);
      break;
    case QuitBy::Hangup:
      app.signal(SIGHUP);
      break;
    case QuitBy::CloseButton:
      x11.sendDeleteWindow(window);
      break;
    case QuitBy::CtrlQ:
      x11.pressKeys(window, "ctrl+q");
      break;
  }
  EXPECT_EQ(app.wait(), 0) << app.standardError();
  // Compared as two booleans, so the check works both ways: the notice missing after a signal
  // fails, and so does the notice appearing after the close button or Ctrl+Q.
  const bool bySignal = GetParam() == QuitBy::Terminate || GetParam() == QuitBy::Interrupt ||
                        GetParam() == QuitBy::Hangup;
  EXPECT_EQ(app.standardError().find(kNotice) != std::string::npos, bySignal)
      << app.standardError();
}

// Gtest accepts only letters, digits and underscores in these names, and they must be unique
// within a suite.
std::string quitName(const ::testing::TestParamInfo<QuitBy>& info) {
  switch (info.param) {
    case QuitBy::Terminate:
      return "Sigterm";
    case QuitBy::Interrupt:
      return "Sigint";
    case QuitBy::Hangup:
      return "Sighup";
    case QuitBy::CloseButton:
      return "CloseButton";
    case QuitBy::CtrlQ:
      return "CtrlQ";
  }
  return "Unknown";
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitTest,
                         ::testing::Values(QuitBy::Terminate, QuitBy::Interrupt, QuitBy::Hangup,
                                           QuitBy::CloseButton, QuitBy::CtrlQ),
                         quitName);

// The dialog is modal and holds the grab: neither the main window's close
// button nor a key meant for it gets there the usual way.
class QuitOverDialogTest : public AppTest, public ::testing::WithParamInterface<QuitBy> {};

TEST_P(QuitOverDialogTest, QuitsWhileAPickerDialogIsOpen) {
  // The page's first control is a picker: Tab to it and press it.
  std::optional<Window> dialog;
  // Each round moves the focus one control on, presses it and waits up to a second per title, so a
  // page that never reacts fails after about 60 seconds.
  for (int attempt = 0; attempt < 20 && !dialog; ++attempt) {
    x11.pressKeys(window, "Tab");
    x11.pressKeys(window, "space");
    for (const char* title :
         {"Select Encrypted Zip File", "Select Private Key File", "Select Output Directory"}) {
      // Once a dialog is found the remaining titles are skipped and the outer loop ends, so no
      // further Tab or space is sent while it is open.
      if (!dialog)
        dialog = x11.waitForWindow(title, std::chrono::seconds(1));
    }
  }
  // Has to be fatal: the optional is dereferenced below.
  ASSERT_TRUE(dialog) << "no picker dialog opened from the keyboard";

  // The close request goes to the main window behind the dialog, the key to the dialog itself,
  // which has the keyboard.
  if (GetParam() == QuitBy::CloseButton)
    x11.sendDeleteWindow(window);
  else
    x11.pressKeys(*dialog, "ctrl+q");
  EXPECT_EQ(app.wait(), 0) << app.standardError();
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitOverDialogTest,
                         ::testing::Values(QuitBy::CloseButton, QuitBy::CtrlQ), quitName);

// On a screen smaller than the window asks for, the window fills its work
// area (with no panel here, the whole screen) and stays centred.
TEST(SmallScreenTest, TheWindowIsFittedIntoTheWorkArea) {
  // Declared first because the program and the X client must both start on this display, and it
  // has to outlive them.
  const guitest::XvfbDisplay small("800x600x24");  // the process's display from here on
  testsupport::TempDir dir;
  guitest::ChildProcess app{VELMORA_APP_BINARY, dir.path()};
  guitest::X11Client x11;
  const Window window = x11.waitForWindow(kTitle).value_or(0);
  ASSERT_NE(window, 0u) << app.standardError();
  const auto geometry = x11.geometry(window);
  // Centring gives the origin here: (800 - 800) / 2 and (600 - 600) / 2 are both 0.
  EXPECT_EQ(geometry.x, 0);
  EXPECT_EQ(geometry.y, 0);
  EXPECT_EQ(geometry.width, 800);
  EXPECT_EQ(geometry.height, 600);
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(), 0) << app.standardError();
}

// GTK 3's file list takes each removed file out with a walk over all the
// others, on the main thread, in one go: started in a folder of 50,000 files
// whose dialog is open, and the folder then removed, the window's main
// thread is held for many seconds. A quit must not wait for it.
TEST(LargeFolderTest, SigtermEndsTheProcessWhileTheDialogLosesALargeFolder) {
  testsupport::TempDir dir;
  const std::filesystem::path many = std::filesystem::path(dir.path()) / "many";
  std::filesystem::create_directory(many);
  for (int i = 0; i < 50000; ++i)
    close(
        open((many / ("file-" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
  const std::filesystem::path startedIn = std::filesystem::current_path();
  std::filesystem::current_path(many);  // the dialog opens in the current folder
  guitest::ChildProcess app{VELMORA_APP_BINARY, dir.path()};
  std::filesystem::current_path(startedIn);
  guitest::X11Client x11;
  const Window window = x11.waitForWindow(kTitle).value_or(0);
  ASSERT_NE(window, 0u) << app.standardError();
  const std::optional<Window> dialog = openPackagePicker(x11, window);
  ASSERT_TRUE(dialog) << "no picker dialog opened from the keyboard";
  // Once the dialog has read the folder in, every removal costs.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  std::filesystem::remove_all(many);

  const auto start = std::chrono::steady_clock::now();
  app.signal(SIGTERM);
  const auto status = app.wait(std::chrono::seconds(120));
  const auto took = std::chrono::steady_clock::now() - start;
  std::printf(
      "SIGTERM to exit while the dialog loses 50,000 files: %lld ms\n",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()));
  EXPECT_EQ(status, 0) << app.standardError();
  // The grace is two seconds; held, the main thread answers after tens.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(app.standardError().find("runtime error"), std::string::npos) << app.standardError();
}

// The file dialog on screens smaller than it would open at: fitted into the
// work area (the whole screen here, with no panel) and centred on the
// window, which itself fills the work area or is centred in it.
class DialogPlacementTest : public ::testing::TestWithParam<const char*> {};

TEST_P(DialogPlacementTest, TheFileDialogFitsTheWorkAreaCentredOnTheWindow) {
  const guitest::XvfbDisplay small(GetParam());  // the process's display from here on
  testsupport::TempDir dir;
  guitest::ChildProcess app{VELMORA_APP_BINARY, dir.path()};
  guitest::X11Client x11;
  const Window window = x11.waitForWindow(kTitle).value_or(0);
  ASSERT_NE(window, 0u) << app.standardError();
  const std::optional<Window> dialog = openPackagePicker(x11, window);
  ASSERT_TRUE(dialog) << "no picker dialog opened from the keyboard";

  const auto screen = x11.screen();
  const auto fits = [&](const guitest::Geometry& g) {
    return g.x >= 0 && g.y >= 0 && g.x + g.width <= screen.width && g.y + g.height <= screen.height;
  };
  guitest::Geometry placed = x11.geometry(*dialog);
  for (int wait = 0; wait < 50 && !fits(placed); ++wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    placed = x11.geometry(*dialog);
  }
  EXPECT_TRUE(fits(placed)) << placed.width << "x" << placed.height << " at (" << placed.x << ", "
                            << placed.y << ")";
  const auto main = x11.geometry(window);
  EXPECT_NEAR(placed.x + placed.width / 2, main.x + main.width / 2, 1);
  EXPECT_NEAR(placed.y + placed.height / 2, main.y + main.height / 2, 1);
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(), 0) << app.standardError();
}

INSTANTIATE_TEST_SUITE_P(Screens, DialogPlacementTest,
                         ::testing::Values("640x480x24", "1280x800x24"),
                         [](const ::testing::TestParamInfo<const char*>& row) {
                           return std::string(row.param).substr(
                               0, std::string(row.param).find('x', 5));
                         });

}  // namespace
