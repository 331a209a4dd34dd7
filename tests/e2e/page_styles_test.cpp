// The styles that carry the page's layout and look, as the real web view
// resolves them, at the window's start width and below the 40rem query.
#include <gtest/gtest.h>

#include <string>

#include "tests/e2e/page_session.hpp"
#include "tests/support/keys.hpp"

namespace {

using e2e::Picker;
using nlohmann::json;

class PageStyles : public ::testing::Test {
 protected:
  // How the view resolves `color`: the page's values are oklch() colours,
  // whose serialised form is the web view's business.
  std::string resolved(const std::string& color) {
    return page
        .run(
            "const probe = document.createElement('div');\n"
            "probe.style.color = " +
            e2e::jsString(color) +
            ";\n"
            "document.body.append(probe);\n"
            "const value = getComputedStyle(probe).color;\n"
            "probe.remove();\n"
            "return value;")
        .get<std::string>();
  }

  e2e::PageSession page;
};

TEST_F(PageStyles, AtTheStartWidthPickersTakeHalfTheRowAndDecryptAThird) {
  const json s = page.styles();
  ASSERT_EQ(s["view"]["width"], 1024);
  for (const json& row : s["rows"]) {
    EXPECT_NEAR(row["picker"]["shareOfRow"].get<double>(), 0.5, 0.005);
    EXPECT_NEAR(row["picker"]["rightEdgeGap"].get<double>(), 0, 0.5) << "pushed to the row's end";
  }
  EXPECT_NEAR(s["decrypt"]["shareOfForm"].get<double>(), 1.0 / 3, 0.005);
  EXPECT_NEAR(s["decrypt"]["centredOffset"].get<double>(), 0, 0.5);
  EXPECT_EQ(s["heading"]["margin"], json({"24px", "24px", "48px", "24px"}));
}

TEST_F(PageStyles, BelowFortyRemButtonsTakeTheFullWidthAndDecryptIsCapped) {
  page.resize(600, 786);
  const json s = page.styles();
  ASSERT_EQ(s["view"]["width"], 600);
  for (const json& row : s["rows"]) {
    // The picker at 100% and its label share the row, shrunk in proportion.
    const double rowWidth =
        row["picker"]["width"].get<double>() / row["picker"]["shareOfRow"].get<double>();
    EXPECT_NEAR(row["picker"]["width"].get<double>() + row["label"]["width"].get<double>(),
                rowWidth, 0.5);
  }
  EXPECT_EQ(s["decrypt"]["maxWidth"], "320px");
  EXPECT_NEAR(s["decrypt"]["width"].get<double>(), 320, 0.5);
}

TEST_F(PageStyles, ColoursFontAndLogo) {
  page.pressDecrypt();  // nothing chosen: the failure line shows
  const json s = page.styles();

  EXPECT_EQ(s["root"]["backgroundColor"], "rgb(27, 38, 54)");
  EXPECT_EQ(s["root"]["color"], "rgb(255, 255, 255)");
  const json& picker = s["rows"][0]["picker"];
  EXPECT_EQ(picker["color"], "rgb(0, 0, 0)");
  EXPECT_EQ(picker["backgroundColor"], resolved("oklch(92.8% .006 264.531)"));
  EXPECT_EQ(s["decrypt"]["color"], "rgb(255, 255, 255)");
  EXPECT_EQ(s["decrypt"]["backgroundColor"], resolved("oklch(62.3% .214 259.815)"));
  EXPECT_EQ(s["lines"]["failure"]["color"], resolved("oklch(57.7% .245 27.325)"));
  EXPECT_NE(resolved("oklch(57.7% .245 27.325)"), resolved("oklch(62.7% .194 149.214)"))
      << "the view must tell the page's colours apart for these checks to mean anything";

  EXPECT_EQ(s["root"]["bodyFontFamily"].get<std::string>().rfind("Nunito", 0), 0u);
  EXPECT_TRUE(s["font"]["checkNunito"].get<bool>());
  ASSERT_EQ(s["font"]["faces"].size(), 1u);
  EXPECT_EQ(s["font"]["faces"][0]["status"], "loaded");

  const json& logo = s["logo"];
  EXPECT_TRUE(logo["complete"].get<bool>());
  EXPECT_GT(logo["naturalWidth"].get<double>(), 0);
  EXPECT_NEAR(logo["widthShareOfView"].get<double>(), 0.5, 0.005);
}

TEST_F(PageStyles, LongPathIsCutWithAnEllipsisAndTheButtonKeepsItsSize) {
  const double before = page.styles()["rows"][0]["picker"]["width"].get<double>();
  const std::string path =
      "/home/user/Downloads/" + std::string(200, 'x') + "/report-package-final-version.zip";
  page.choose(Picker::Package, path);

  const json picker = page.styles()["rows"][0]["picker"];
  EXPECT_EQ(picker["text"].get<std::string>().find(path) != std::string::npos, true)
      << "the whole path is in the button";
  EXPECT_EQ(picker["textOverflow"], "ellipsis");
  EXPECT_EQ(picker["whiteSpace"], "nowrap");
  EXPECT_EQ(picker["overflowX"], "hidden");
  EXPECT_TRUE(picker["cutOff"].get<bool>());
  EXPECT_NEAR(picker["width"].get<double>(), before, 0.5);
  EXPECT_EQ(picker["height"], page.styles()["rows"][1]["picker"]["height"]) << "one line";
}

// A path without a space is one word to the line breaker; as the failure
// line names it, it must wrap inside the form rather than widen the page.
TEST_F(PageStyles, LongWordInTheFailureLineWrapsInsideTheForm) {
  testsupport::TempDir dir;
  const std::string word(300, 'w');
  page.choose(Picker::Package, dir.path() + "/" + word + ".zip");
  page.choose(Picker::Key, dir.path() + "/key.pem");
  page.choose(Picker::Folder, dir.path());
  page.pressDecrypt();

  const json s = page.styles();
  const json& failure = s["lines"]["failure"];
  ASSERT_TRUE(failure.is_object()) << "no failure line";
  ASSERT_NE(failure["text"].get<std::string>().find(word), std::string::npos) << failure["text"];
  EXPECT_EQ(s["root"]["documentScrollWidth"], s["root"]["documentClientWidth"])
      << "the page scrolls sideways";
  EXPECT_FALSE(failure["spillsOver"].get<bool>()) << "the text runs out of its line";
  EXPECT_EQ(failure["color"], resolved("oklch(57.7% .245 27.325)"));
}

}  // namespace
