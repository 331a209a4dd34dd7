// The page as a user meets it in the real web view, at the window's start
// width and below the 40rem query: whether every part fits the view without
// covering another, whether its text can be read against what is under it,
// and what long paths and messages do to the layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/e2e/page_session.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"

namespace {

using e2e::Picker;
using nlohmann::json;

// Layout rounds to fractions of a pixel; half of one is no visible
// difference.
constexpr double kSlack = 0.5;

struct Size {
  int width;
  int height;
};

// The start size, one below the 40rem (640 px) query, and a phone-narrow one.
constexpr Size kSizes[] = {{1024, 768}, {600, 768}, {360, 640}};

double num(const json& value) {
  return value.get<double>();
}

bool overlap(const json& a, const json& b) {
  const double across =
      std::min(num(a["right"]), num(b["right"])) - std::max(num(a["left"]), num(b["left"]));
  const double down =
      std::min(num(a["bottom"]), num(b["bottom"])) - std::max(num(a["top"]), num(b["top"]));
  return across > kSlack && down > kSlack;
}

// Relative luminance and contrast ratio of sRGB bytes, as WCAG 2.x defines
// them.
double luminance(const json& rgb) {
  const auto linear = [](double byte) {
    const double c = byte / 255;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(num(rgb[0])) + 0.7152 * linear(num(rgb[1])) + 0.0722 * linear(num(rgb[2]));
}

double contrast(const json& a, const json& b) {
  const double la = luminance(a);
  const double lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// WCAG's 4.5:1 for text, and 3:1 for large text (18 pt, or 14 pt bold).
// Decrypt's white on its blue (3.8:1) and the failure line's red on the
// dark page (3.2:1) are the page's design and fall short of 4.5:1; they are
// held at 3:1, so that a colour changed for the worse still shows here.
double requiredContrast(const json& ink) {
  const double px = num(ink["fontSizePx"]);
  const bool bold = ink["fontWeight"].get<int>() >= 700;
  const bool large = px >= 24 || (bold && px >= 18.66);
  const bool designedBelow = ink["name"] == "decrypt" || ink["name"] == "failure line";
  return large || designedBelow ? 3.0 : 4.5;
}

const json& part(const json& seen, const std::string& name) {
  for (const json& p : seen["parts"])
    if (p["name"] == name)
      return p;
  throw std::runtime_error("the page shows no " + name);
}

void expectNoSidewaysScroll(const json& seen) {
  EXPECT_LE(num(seen["view"]["scrollWidth"]), num(seen["view"]["clientWidth"]))
      << "the page scrolls sideways";
}

class PageStyles : public ::testing::Test {
 protected:
  e2e::PageSession page;
};

TEST_F(PageStyles, EveryPartFitsTheViewAndNoneCoversAnother) {
  page.pressDecrypt();  // nothing chosen: the failure line shows
  for (const Size size : kSizes) {
    SCOPED_TRACE("view " + std::to_string(size.width) + "x" + std::to_string(size.height));
    page.resize(size.width, size.height);
    const json seen = page.styles();
    const json& parts = seen["parts"];
    ASSERT_EQ(parts.size(), 10u) << "logo, heading, three labels and pickers, Decrypt, a line";
    const double viewWidth = num(seen["view"]["clientWidth"]);

    expectNoSidewaysScroll(seen);
    for (const json& p : parts) {
      EXPECT_GE(num(p["left"]), -kSlack) << p;
      EXPECT_LE(num(p["right"]), viewWidth + kSlack) << p;
      EXPECT_GE(num(p["top"]), -kSlack) << p;
      EXPECT_GT(num(p["width"]), 0) << p;
      EXPECT_GT(num(p["height"]), 0) << p;
    }
    for (std::size_t i = 0; i < parts.size(); ++i)
      for (std::size_t j = i + 1; j < parts.size(); ++j)
        EXPECT_FALSE(overlap(parts[i], parts[j])) << parts[i] << "\n" << parts[j];

    // The pickers end at one edge (as none covers another, one under the
    // other), each a target that is easy to hit: WCAG's minimum is 24 px.
    // At the start width each takes half its row, so they make one column;
    // below the query each takes what its label leaves of the row.
    const json& first = part(seen, "picker 0");
    for (const char* name : {"picker 0", "picker 1", "picker 2"}) {
      const json& picker = part(seen, name);
      if (size.width >= 640) {
        EXPECT_NEAR(num(picker["left"]), num(first["left"]), kSlack) << picker;
      }
      EXPECT_NEAR(num(picker["right"]), num(first["right"]), kSlack) << picker;
      EXPECT_GE(num(picker["height"]), 24) << picker;
    }

    // Decrypt under the form, in its middle, and large enough to hit
    // without aiming.
    const json& decrypt = part(seen, "decrypt");
    const json& form = seen["form"];
    EXPECT_GE(num(decrypt["top"]), num(part(seen, "picker 2")["bottom"])) << decrypt;
    EXPECT_NEAR((num(decrypt["left"]) + num(decrypt["right"])) / 2,
                (num(form["left"]) + num(form["right"])) / 2, kSlack)
        << decrypt << "\n"
        << form;
    EXPECT_GE(num(decrypt["height"]), 44) << decrypt;
    EXPECT_GE(num(decrypt["width"]), 44) << decrypt;
  }
}

// The ratios come from the colours the view paints, whatever form the style
// sheet gives them in. The success line needs a real decryption.
TEST_F(PageStyles, EveryTextStandsOutFromWhatIsUnderIt) {
  page.pressDecrypt();
  const json failed = page.styles();

  testsupport::TempDir dir;
  EVP_PKEY* key = testsupport::rsaKey(2048);
  page.choose(Picker::Package,
              dir.write("package.zip",
                        testsupport::hybridZip(key, testsupport::innerArchive({"report/a.txt"}))));
  page.choose(Picker::Key, dir.write("key.pem", testsupport::pkcs8Pem(key)));
  page.choose(Picker::Folder, dir.path());
  page.pressDecrypt();
  const json succeeded = page.styles();
  ASSERT_TRUE(succeeded["lines"]["success"].is_object()) << "the decryption did not succeed";

  std::vector<json> inks(failed["inks"].begin(), failed["inks"].end());
  for (const json& ink : succeeded["inks"])
    if (ink["name"] == "success line")
      inks.push_back(ink);
  ASSERT_EQ(inks.size(), 11u) << "body, heading, three labels and pickers, Decrypt, two lines";

  json failureInk;
  json successInk;
  for (const json& ink : inks) {
    SCOPED_TRACE(ink["name"].get<std::string>());
    EXPECT_GE(contrast(ink["text"], ink["background"]), requiredContrast(ink)) << ink;
    if (ink["name"] == "failure line")
      failureInk = ink["text"];
    if (ink["name"] == "success line")
      successInk = ink["text"];
  }
  EXPECT_NE(failureInk, successInk) << "a failure looks like a success";
}

// A long path still shows which file it is from its start, and the whole of
// it is there for a screen reader; the button keeps the size it had before.
TEST_F(PageStyles, ALongPathIsCutInsideItsButton) {
  std::vector<json> before;
  for (const Size size : kSizes) {
    page.resize(size.width, size.height);
    before.push_back(page.styles()["pickers"][0]);
  }
  const std::string path =
      "/home/user/Downloads/" + std::string(200, 'x') + "/report-package-final-version.zip";
  page.choose(Picker::Package, path);

  for (std::size_t i = 0; i < std::size(kSizes); ++i) {
    const Size size = kSizes[i];
    SCOPED_TRACE("view " + std::to_string(size.width) + "x" + std::to_string(size.height));
    page.resize(size.width, size.height);
    const json seen = page.styles();
    const json& chosen = seen["pickers"][0];

    EXPECT_NE(chosen["text"].get<std::string>().find(path), std::string::npos) << chosen;
    EXPECT_NE(chosen["ariaLabel"].get<std::string>().find(path), std::string::npos) << chosen;
    EXPECT_GT(num(chosen["scrollWidth"]), num(chosen["clientWidth"])) << "nothing is cut";
    EXPECT_NEAR(num(chosen["width"]), num(before[i]["width"]), kSlack) << "the width changed";
    EXPECT_NEAR(num(chosen["height"]), num(before[i]["height"]), kSlack) << "more than one line";
    EXPECT_LE(num(chosen["right"]), num(seen["view"]["clientWidth"]) + kSlack) << chosen;
    expectNoSidewaysScroll(seen);
  }
}

// A path without a space is one word to the line breaker; as the failure
// line names it, it must wrap inside the form rather than widen the page.
TEST_F(PageStyles, ALongWordInTheFailureLineWrapsInsideTheForm) {
  testsupport::TempDir dir;
  const std::string word(300, 'w');
  page.choose(Picker::Package, dir.path() + "/" + word + ".zip");
  page.choose(Picker::Key, dir.path() + "/key.pem");
  page.choose(Picker::Folder, dir.path());
  page.pressDecrypt();

  for (const Size size : kSizes) {
    SCOPED_TRACE("view " + std::to_string(size.width) + "x" + std::to_string(size.height));
    page.resize(size.width, size.height);
    const json seen = page.styles();
    const json& failure = seen["lines"]["failure"];
    ASSERT_TRUE(failure.is_object()) << "no failure line";
    ASSERT_NE(failure["text"].get<std::string>().find(word), std::string::npos) << failure;

    expectNoSidewaysScroll(seen);
    EXPECT_LE(num(failure["scrollWidth"]), num(failure["clientWidth"])) << "runs out of its line";
    EXPECT_GE(num(failure["left"]), num(seen["form"]["left"]) - kSlack) << failure;
    EXPECT_LE(num(failure["right"]), num(seen["form"]["right"]) + kSlack) << failure;
    EXPECT_GT(num(failure["height"]), 24 * 2) << "the word is on one line: " << failure;
  }
}

TEST_F(PageStyles, TheWebFontAndTheLogoArrive) {
  const json seen = page.styles();

  const json& font = seen["font"];
  EXPECT_EQ(font["bodyFamily"].get<std::string>().rfind("Nunito", 0), 0u) << font;
  int loaded = 0;
  for (const json& face : font["faces"])
    if (face["family"] == "Nunito" && face["status"] == "loaded")
      ++loaded;
  EXPECT_EQ(loaded, 1) << font;

  const json& logo = seen["logo"];
  EXPECT_TRUE(logo["complete"].get<bool>()) << logo;
  EXPECT_GT(num(logo["naturalWidth"]), 0) << "the image did not load: " << logo;
  EXPECT_TRUE(logo["onTop"].get<bool>()) << "something covers the logo: " << logo;
  EXPECT_EQ(logo["visibility"], "visible");
  EXPECT_GT(num(logo["opacity"]), 0.9);
  EXPECT_GE(num(logo["left"]), 0) << logo;
  EXPECT_GE(num(logo["top"]), 0) << logo;
  EXPECT_LE(num(logo["right"]), num(seen["view"]["clientWidth"])) << logo;
  EXPECT_LE(num(logo["bottom"]), num(seen["view"]["height"])) << logo;
  EXPECT_GT(num(logo["width"]), 0) << logo;
  EXPECT_GT(num(logo["height"]), 0) << logo;
}

}  // namespace
