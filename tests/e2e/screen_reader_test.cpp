// The tessmark-velmora binary as a blind user meets it: Orca runs before the
// window opens, the window is used from the keyboard alone, and what Orca
// says is checked against what a sighted user sees: each picker with its
// row's label and its text, the path once chosen, the focus back on the
// button after each dialog, every outcome line as it appears, and never
// the web view's nameless frame ("grayed.").
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/dialog_answer.hpp"
#include "tests/e2e/key_typing.hpp"
#include "tests/e2e/screen_reader.hpp"
#include "tests/e2e/session_bus.hpp"
#include "tests/gui/support/child_process.hpp"
#include "tests/gui/support/x11_client.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"
#include "tests/support/zip_writer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ScreenReaderTest : public ::testing::Test {
 protected:
  // One bus for the process, up before Orca and the window, kept until the
  // process ends.
  static void SetUpTestSuite() { static e2e::PrivateSessionBus bus; }

  // Presses `keys` where the focus is and waits until Orca says `heard`.
  ::testing::AssertionResult pressAndHear(const std::string& keys, const std::string& heard,
                                          std::chrono::seconds timeout = 30s) {
    const std::size_t from = reader.said().size();
    x11.pressKeys(keys);
    return heardSince(from, heard, "after " + keys, timeout);
  }

  // Opens the picker under the focus and picks `path` in its dialog; Orca
  // must then say `heard`, the button with the path. As a blind user does,
  // the typing waits until Orca has named the dialog: until then it still
  // reads the page, and takes the letters typed for the dialog as its own
  // commands for moving through the page ("t" for the next table...).
  ::testing::AssertionResult pick(const std::string& dialog, const std::string& path,
                                  const std::string& heard) {
    const std::size_t from = reader.said().size();
    x11.pressKeys("space");
    bool named = false;
    const auto waitForName = [&] { named = named || reader.waitToHearStart(dialog, from); };
    if (!e2e::answerFileDialog(x11, typer, dialog, path, 20s, waitForName))
      return ::testing::AssertionFailure()
             << "the dialog \"" << dialog << "\" did not take " << path;
    if (!named)
      return ::testing::AssertionFailure()
             << "Orca did not name the dialog \"" << dialog
             << "\"; it said: " << e2e::spokenSince(reader.said(), from);
    return heardSince(from, heard, "after picking " + path);
  }

  ::testing::AssertionResult heardSince(std::size_t from, const std::string& heard,
                                        const std::string& when,
                                        std::chrono::seconds timeout = 30s) {
    if (reader.waitToHear(heard, from, timeout))
      return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << when << " Orca did not say \"" << heard
           << "\"; it said: " << e2e::spokenSince(reader.said(), from);
  }

  // Waits until the page's first picker is in the window's accessibility
  // tree, read by a probe as Orca reads it; keys pressed before reach no
  // page. Orca's own sign of a loaded page, the document's load-complete
  // event, does not always come: a web process that loads the page before
  // the accessibility registry has told it who listens sends it to nobody.
  bool pageIsThere() {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < end) {
      guitest::ChildProcess probe(VELMORA_ACCESSIBILITY_PROBE, dir.path());
      if (probe.wait() == 0 &&
          probe.standardOutput().find("\"Encrypted Zip File: Choose File\"") != std::string::npos)
        return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }

  testsupport::TempDir dir;
  e2e::ScreenReader reader{getenv("HOME")};
  guitest::ChildProcess app{VELMORA_APP_BINARY, dir.path()};
  guitest::X11Client x11;
  e2e::KeyTyper typer;
};

TEST_F(ScreenReaderTest, ABlindUserHearsWhatASightedUserSees) {
  EVP_PKEY* key = testsupport::rsaKey(2048);
  const std::string sound = dir.write(
      "package.zip", testsupport::hybridZip(key, testsupport::innerArchive({"Report/a.txt"})));
  const std::string text = "not what a package holds";
  const std::string plain = dir.write(
      "plain.zip", testsupport::writeZip(
                       {{.name = "readme.txt", .data = common::Bytes(text.begin(), text.end())}}));
  const std::string keyPath = dir.write("private-key.pem", testsupport::pkcs8Pem(key));
  const std::string output = dir.path() + "/output";
  fs::create_directory(output);
  ASSERT_TRUE(x11.waitForWindow("Tessmark Velmora")) << app.standardError();
  ASSERT_TRUE(reader.waitToHear("Tessmark Velmora frame.", 0))
      << e2e::spokenSince(reader.said(), 0);

  ASSERT_TRUE(pageIsThere()) << e2e::spokenSince(reader.said(), 0);
  ASSERT_TRUE(pressAndHear("Tab", "Encrypted Zip File: Choose File push button."));
  ASSERT_TRUE(pressAndHear("Tab", "Private Key File: Choose File push button."));
  ASSERT_TRUE(pressAndHear("Tab", "Output Directory: Choose Folder push button."));
  ASSERT_TRUE(pressAndHear("Tab", "Decrypt push button."));
  // Past the last button, Tab comes round to the first.
  ASSERT_TRUE(pressAndHear("Tab", "Encrypted Zip File: Choose File push button."));
  ASSERT_TRUE(pressAndHear("shift+Tab", "Decrypt push button."));
  ASSERT_TRUE(pressAndHear("space", "notification Please select all required files and folder."));

  // From the outcome line, Tab goes on to the first button.
  ASSERT_TRUE(pressAndHear("Tab", "Encrypted Zip File: Choose File push button."));
  ASSERT_TRUE(
      pick("Select Encrypted Zip File", plain, "Encrypted Zip File: " + plain + " push button."));
  ASSERT_TRUE(pressAndHear("Tab", "Private Key File: Choose File push button."));
  ASSERT_TRUE(
      pick("Select Private Key File", keyPath, "Private Key File: " + keyPath + " push button."));
  ASSERT_TRUE(pressAndHear("Tab", "Output Directory: Choose Folder push button."));
  ASSERT_TRUE(
      pick("Select Output Directory", output, "Output Directory: " + output + " push button."));
  ASSERT_TRUE(pressAndHear("Tab", "Decrypt push button."));
  ASSERT_TRUE(pressAndHear("space", "notification Decryption failed: missing encrypted files."));

  ASSERT_TRUE(pressAndHear("shift+Tab", "Decrypt push button."));
  ASSERT_TRUE(pressAndHear("shift+Tab", "Output Directory: " + output + " push button."));
  ASSERT_TRUE(pressAndHear("shift+Tab", "Private Key File: " + keyPath + " push button."));
  ASSERT_TRUE(pressAndHear("shift+Tab", "Encrypted Zip File: " + plain + " push button."));
  ASSERT_TRUE(
      pick("Select Encrypted Zip File", sound, "Encrypted Zip File: " + sound + " push button."));
  ASSERT_TRUE(pressAndHear("Tab", "Private Key File: " + keyPath + " push button."));
  ASSERT_TRUE(pressAndHear("Tab", "Output Directory: " + output + " push button."));
  ASSERT_TRUE(pressAndHear("Tab", "Decrypt push button."));
  ASSERT_TRUE(pressAndHear("space", "Decryption complete! statusbar."));
  EXPECT_TRUE(fs::exists(output + "/Report.zip"));

  const auto said = reader.said();
  EXPECT_EQ(std::ranges::count(said, "grayed."), 0) << e2e::spokenSince(said, 0);
  for (const std::string& utterance : said) {
    EXPECT_EQ(utterance.find("Encrypted Zip File: Encrypted Zip File:"), std::string::npos)
        << utterance;
  }
  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(), 0) << app.standardError();
}

}  // namespace
