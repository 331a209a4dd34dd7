// Where the window opens for a given work area and wanted size.
#include "shell/core/window_place.hpp"

#include <gtest/gtest.h>

namespace {

// One row of the table. The name becomes the suffix of the generated test's name, so it must be
// unique and made of letters and digits.
struct Case {
  const char* name;
  shell::WindowPlace workArea;
  shell::WindowSize wanted;
  shell::WindowPlace expected;
};

class WindowPlaceTest : public ::testing::TestWithParam<Case> {};

// Each axis is worked out alone: the size is cut to the work area and half of the space left over
// is added to the area's origin. With the panel on top, y is 32 + (1048 - 812) / 2 = 150. On the
// wide but low screen, x is (1366 - 1024) / 2 = 171 while the height drops to 768. An area of zero
// size cuts nothing.
TEST_P(WindowPlaceTest, FitsAndCentresInTheWorkArea) {
  const auto& c = GetParam();
  const auto place = shell::placeWindow(c.workArea, c.wanted);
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
