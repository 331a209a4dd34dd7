// Where the window and its dialogs open for a given work area and wanted
// size.
#include "shell/core/window_place.hpp"

#include <gtest/gtest.h>

namespace {

// One row of the table: a work area and a wanted size go in, and the place that must come out
// stands beside them.
struct Case {
  // Becomes the last part of the test's name, so it must be unique in the table and hold only
  // characters GoogleTest allows there, such as letters and digits.
  const char* name;
  // Given as x, y, width, height; the origin need not be 0, as with a panel or a second monitor.
  // Zero width and height stand for no work area, and then the wanted size is kept.
  shell::WindowPlace workArea;
  shell::WindowSize wanted;
  // Each axis is worked out by itself: the size is cut to the area, and half of what is left over
  // is added to the area's origin. With the panel on top, y is 32 + (1048 - 812) / 2 = 150; on the
  // 1366 x 768 screen the height is cut to 768, so y is 0, while x is (1366 - 1024) / 2 = 171.
  shell::WindowPlace expected;
};

class WindowPlaceTest : public ::testing::TestWithParam<Case> {};

TEST_P(WindowPlaceTest, FitsAndCentresInTheWorkArea) {
  const auto& c = GetParam();
  const auto place = shell::placeWindow(c.workArea, c.wanted);
  // Compared field by field with EXPECT, so a failure shows which number is off and the remaining
  // ones are still checked.
  EXPECT_EQ(place.x, c.expected.x);
  EXPECT_EQ(place.y, c.expected.y);
  EXPECT_EQ(place.width, c.expected.width);
  EXPECT_EQ(place.height, c.expected.height);
}

// 1024 × 786 for the page and 26 for the menu bar above it.
INSTANTIATE_TEST_SUITE_P(
    Screens, WindowPlaceTest,
    ::testing::Values(
        Case{"FullHdKeepsItsSize", {0, 0, 1920, 1080}, {1024, 812}, {448, 134, 1024, 812}},
        Case{"ExactFitFillsTheArea", {0, 0, 1024, 812}, {1024, 812}, {0, 0, 1024, 812}},
        Case{"PanelOnTopShiftsTheCentre", {0, 32, 1920, 1048}, {1024, 812}, {448, 150, 1024, 812}},
        Case{"SecondMonitorOffset", {1920, 0, 1280, 1024}, {1024, 812}, {2048, 106, 1024, 812}},
        Case{"SmallScreenFitsBothWays", {0, 0, 800, 600}, {1024, 812}, {0, 0, 800, 600}},
        Case{"SmallScreenWithPanel", {0, 27, 800, 573}, {1024, 812}, {0, 27, 800, 573}},
        Case{"WideButLowFitsOnlyTheHeight", {0, 0, 1366, 768}, {1024, 812}, {171, 0, 1024, 768}},
        Case{"NarrowButTallFitsOnlyTheWidth", {0, 0, 900, 1600}, {1024, 812}, {0, 394, 900, 812}},
        Case{"NoWorkAreaLeavesTheSize", {0, 0, 0, 0}, {1024, 812}, {0, 0, 1024, 812}}),
    [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace

namespace {

struct DialogCase {
  const char* name;
  shell::WindowPlace workArea;
  // The window the dialog is centred on, in the same screen coordinates as the work area.
  shell::WindowPlace owner;
  shell::WindowSize wanted;
  // The dialog is first cut to the work area, then centred on the owner, then moved inside the
  // area. Full HD gives x = 448 + (1024 - 1096) / 2 = 412. Near the edge, centring gives 1500 +
  // (400 - 1096) / 2 = 1152, but the dialog must end at 1920, so x becomes 824. Without a work
  // area nothing holds it in, and x may be negative: (640 - 1096) / 2 = -228.
  shell::WindowPlace expected;
};

class DialogPlaceTest : public ::testing::TestWithParam<DialogCase> {};

TEST_P(DialogPlaceTest, FitsTheWorkAreaCentredOnTheWindowAsFarAsItCan) {
  const auto& c = GetParam();
  // The first two arguments have the same type, so swapping them would still compile.
  const auto place = shell::placeDialog(c.workArea, c.owner, c.wanted);
  EXPECT_EQ(place.x, c.expected.x);
  EXPECT_EQ(place.y, c.expected.y);
  EXPECT_EQ(place.width, c.expected.width);
  EXPECT_EQ(place.height, c.expected.height);
}

// GTK 3's file chooser asks for 1096 x 822 at its default font.
INSTANTIATE_TEST_SUITE_P(Screens, DialogPlaceTest,
                         ::testing::Values(DialogCase{"FullHdCentredOnTheWindow",
                                                      {0, 0, 1920, 1080},
                                                      {448, 134, 1024, 812},
                                                      {1096, 822},
                                                      {412, 129, 1096, 822}},
                                           DialogCase{"TinyScreenFilledByBoth",
                                                      {0, 0, 640, 480},
                                                      {0, 0, 640, 480},
                                                      {1096, 822},
                                                      {0, 0, 640, 480}},
                                           DialogCase{"LowScreenFitsTheHeight",
                                                      {0, 0, 1280, 800},
                                                      {128, 0, 1024, 800},
                                                      {1096, 822},
                                                      {92, 0, 1096, 800}},
                                           DialogCase{"PanelOnTopKeepsItBelow",
                                                      {0, 32, 1366, 736},
                                                      {171, 32, 1024, 736},
                                                      {1096, 822},
                                                      {135, 32, 1096, 736}},
                                           DialogCase{"WindowNearAnEdgeMovesItIn",
                                                      {0, 0, 1920, 1080},
                                                      {1500, 600, 400, 300},
                                                      {1096, 822},
                                                      {824, 258, 1096, 822}},
                                           DialogCase{"SecondMonitorStaysThere",
                                                      {1920, 0, 1280, 1024},
                                                      {2048, 106, 1024, 812},
                                                      {1096, 822},
                                                      {2012, 101, 1096, 822}},
                                           DialogCase{"NoWorkAreaCentresOnTheWindow",
                                                      {0, 0, 0, 0},
                                                      {0, 0, 640, 480},
                                                      {1096, 822},
                                                      {-228, -171, 1096, 822}}),
                         [](const ::testing::TestParamInfo<DialogCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
