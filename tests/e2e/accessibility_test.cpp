// The window as a screen reader meets it: the real page in the real shell,
// its accessibility tree read over AT-SPI by a probe process on a session
// bus of the test's own, as the buttons are chosen and the outcome shows.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/e2e/page_session.hpp"
#include "tests/e2e/session_bus.hpp"
#include "tests/gui/support/child_process.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"
#include "tests/support/zip_writer.hpp"

namespace {

using e2e::Picker;
using nlohmann::json;

class AccessibilityTree : public ::testing::Test {
 protected:
  // One bus for the process, up before the toolkit starts its accessibility bridge
  // and kept until the process ends, when the bridge is done with it.
  static void SetUpTestSuite() { static e2e::PrivateSessionBus bus; }

  // The page's elements as the probe reads them, with the main loop turning
  // so that the window can answer.
  json read() {
    testsupport::TempDir output;
    guitest::ChildProcess probe(VELMORA_ACCESSIBILITY_PROBE, output.path());
    if (!guitest::pumpUntil([&] { return !probe.running(); }))
      throw std::runtime_error("the accessibility probe did not finish");
    if (probe.wait() != 0)
      throw std::runtime_error("the accessibility probe failed: " + probe.standardError());
    return json::parse(probe.standardOutput());
  }

  // The tree once it has caught up with the page, which WebKit updates a
  // little after the page has changed.
  json readWhen(const std::function<bool(const json&)>& caughtUp, const std::string& what) {
    json tree;
    if (!guitest::pumpUntil([&] {
          tree = read();
          return caughtUp(tree);
        })) {
      ADD_FAILURE() << "the accessibility tree never showed " << what << ":\n" << tree.dump(1);
    }
    return tree;
  }

  static std::vector<std::string> buttonNames(const json& tree) {
    std::vector<std::string> names;
    for (const json& element : tree) {
      if (element["role"] == "push button")
        names.push_back(element["name"]);
    }
    return names;
  }

  // The element whose own text is `text`, or null.
  static json withText(const json& tree, const std::string& text) {
    for (const json& element : tree) {
      if (element["text"] == text)
        return element;
    }
    return nullptr;
  }

  EVP_PKEY* key = testsupport::rsaKey(2048);
  testsupport::TempDir dir;
  e2e::PageSession page;
};

TEST_F(AccessibilityTree, PickerButtonsAreNamedByTheirLabelsAndWhatTheyShow) {
  const std::vector<std::string> initially = {
      "Encrypted Zip File: Choose File",
      "Private Key File: Choose File",
      "Output Directory: Choose Folder",
      "Decrypt",
  };
  const json before =
      readWhen([&](const json& t) { return buttonNames(t).size() == 4; }, "the four buttons");
  EXPECT_EQ(buttonNames(before), initially) << before.dump(1);

  page.choose(Picker::Package, dir.path() + "/package.zip");
  page.choose(Picker::Key, dir.path() + "/key.pem");
  page.choose(Picker::Folder, dir.path());
  const std::vector<std::string> chosen = {
      "Encrypted Zip File: " + dir.path() + "/package.zip",
      "Private Key File: " + dir.path() + "/key.pem",
      "Output Directory: " + dir.path(),
      "Decrypt",
  };
  const json after = readWhen([&](const json& t) { return buttonNames(t) == chosen; },
                              "the chosen paths in the buttons' names");
  EXPECT_EQ(buttonNames(after), chosen);
}

// A path that is not UTF-8 reaches a screen reader as the button shows it:
// readable, each byte of no character as \xNN, as the command line shows it.
TEST_F(AccessibilityTree, APathThatIsNotUtf8IsNamedAsTheButtonShowsIt) {
  page.dialogs().answer(dir.path() +
                        "/Pr\x81"
                        "fung-\xe4\xff");
  page.run("document.querySelectorAll('.picker-button')[2].click(); return true;");
  const std::string shown = "Output Directory: " + dir.path() + R"(/Pr\x81fung-\xe4\xff)";
  const json tree = readWhen(
      [&](const json& t) { return buttonNames(t).size() == 4 && buttonNames(t)[2] == shown; },
      "the escaped path in the button's name");
  EXPECT_EQ(buttonNames(tree)[2], shown) << tree.dump(1);
}

// How each outcome reaches the page, and how its line must be announced:
// WebKit maps role="alert" to AT-SPI's notification and role="status" to its
// status bar, each with the live setting that makes a screen reader speak.
struct Outcome {
  const char* name;
  enum class Package { None, WithoutTheEntries, Sound } package;
  const char* line;
  const char* role;
  const char* xmlRoles;
  const char* live;
};

void PrintTo(const Outcome& outcome, std::ostream* out) {
  *out << outcome.name;
}

class MessageLine : public AccessibilityTree, public ::testing::WithParamInterface<Outcome> {};

TEST_P(MessageLine, IsAnnouncedAsItAppears) {
  const Outcome& outcome = GetParam();
  if (outcome.package != Outcome::Package::None) {
    std::string packagePath;
    if (outcome.package == Outcome::Package::Sound) {
      packagePath = dir.write(
          "package.zip",
          testsupport::hybridZip(key, testsupport::innerArchive({"field-data/readings.csv"})));
    } else {
      const std::string text = "not what a package holds";
      packagePath = dir.write(
          "plain.zip", testsupport::writeZip({{.name = "readme.txt",
                                               .data = common::Bytes(text.begin(), text.end())}}));
    }
    page.choose(Picker::Package, packagePath);
    page.choose(Picker::Key, dir.write("private-key.pem", testsupport::pkcs8Pem(key)));
    page.choose(Picker::Folder, dir.path());
  }
  page.pressDecrypt();

  const json tree = readWhen([&](const json& t) { return !withText(t, outcome.line).is_null(); },
                             std::string("the line \"") + outcome.line + "\"");
  const json line = withText(tree, outcome.line);
  ASSERT_FALSE(line.is_null());
  EXPECT_EQ(line["role"].get<std::string>(), outcome.role) << line;
  EXPECT_EQ(line["xmlRoles"].get<std::string>(), outcome.xmlRoles) << line;
  EXPECT_EQ(line["live"].get<std::string>(), outcome.live) << line;
}

std::string outcomeName(const ::testing::TestParamInfo<Outcome>& param) {
  return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Outcomes, MessageLine,
                         ::testing::Values(Outcome{"Prompt", Outcome::Package::None,
                                                   "Please select all required files and folder.",
                                                   "notification", "alert", "assertive"},
                                           Outcome{"Failure", Outcome::Package::WithoutTheEntries,
                                                   "Decryption failed: missing encrypted files",
                                                   "notification", "alert", "assertive"},
                                           Outcome{"Success", Outcome::Package::Sound,
                                                   "Decryption complete!", "status bar", "status",
                                                   "polite"}),
                         outcomeName);

}  // namespace
