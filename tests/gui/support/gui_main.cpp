// The main of the GUI test binaries: every test process gets an Xvfb of its
// own before anything touches the display (ctest runs each test case as a
// process of its own). Listing the tests needs no display.
#include <gtest/gtest.h>

#include <memory>

#include "tests/gui/support/xvfb_display.hpp"

namespace {

class GuiEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { display_ = std::make_unique<guitest::XvfbDisplay>(); }
  void TearDown() override {
    display_->keepUntilExit();
    display_.reset();
  }

 private:
  std::unique_ptr<guitest::XvfbDisplay> display_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new GuiEnvironment);
  return RUN_ALL_TESTS();
}
