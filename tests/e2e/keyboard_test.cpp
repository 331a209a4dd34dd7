// The tessmark-velmora binary with the real GTK file dialogs, used from the
// keyboard alone: Tab to a button, Space to press it, Ctrl+L in the dialog to
// type the path, Return to choose it.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/e2e/key_typing.hpp"
#include "tests/gui/support/child_process.hpp"
#include "tests/gui/support/x11_client.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitle = "Tessmark Velmora";

template <typename Condition>
bool waitUntil(Condition done, std::chrono::seconds timeout = 60s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

common::Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return common::Bytes(std::istreambuf_iterator<char>(in), {});
}

class KeyboardTest : public ::testing::Test {
 protected:
  // Picks through the dialog titled `title`, already open: the location
  // field, the path, Return; then waits until the dialog has gone. GTK maps
  // the location field at a later frame and drops the keys that reach it
  // before (the path then lacks its first "/"), and in a folder chooser
  // Return on an inline-completed name ("output" + a selected "/") opens
  // that folder instead of choosing it. Either way the dialog stays open, as
  // it would for a person, who types the path once more over the field's
  // text; the pause after Ctrl+L only makes the first try more often the
  // one that takes.
  void answerDialog(const std::string& title, const std::string& path) {
    const auto dialog = x11.waitForWindow(title);
    ASSERT_TRUE(dialog) << "no dialog \"" << title << "\"";
    const auto gone = [&] { return x11.windowsTitled(title).empty(); };
    for (int attempt = 0; attempt < 5 && !gone(); ++attempt) {
      x11.pressKeys(*dialog, "ctrl+l");
      std::this_thread::sleep_for(300ms);
      x11.pressKeys(*dialog, "ctrl+a");
      typer.type(*dialog, path);
      x11.pressKeys(*dialog, "Return");
      waitUntil(gone, 3s);
    }
    ASSERT_TRUE(gone()) << "the dialog \"" << title << "\" stayed open";
  }

  testsupport::TempDir dir;
  guitest::ChildProcess app{VELMORA_APP_BINARY, dir.path()};
  guitest::X11Client x11;
  e2e::KeyTyper typer;
};

TEST_F(KeyboardTest, ChoosesEverythingAndDecryptsFromTheKeyboard) {
  EVP_PKEY* key = testsupport::rsaKey(2048);
  const common::Bytes inner = testsupport::innerArchive({"field-data/readings.csv"});
  const std::string packagePath = dir.write("package.zip", testsupport::hybridZip(key, inner));
  const std::string keyPath = dir.write("private-key.pem", testsupport::pkcs8Pem(key));
  const fs::path output = fs::path(dir.path()) / "output";
  fs::create_directory(output);

  const auto window = x11.waitForWindow(kTitle);
  ASSERT_TRUE(window) << app.standardError();

  // Until the page has loaded, Tab and Space reach no button: try again
  // until the first picker's dialog opens.
  ASSERT_TRUE(waitUntil([&] {
    x11.pressKeys(*window, "Tab");
    x11.pressKeys(*window, "space");
    return x11.waitForWindow("Select Encrypted Zip File", 1s).has_value();
  })) << "the first Tab did not lead to the package picker";
  answerDialog("Select Encrypted Zip File", packagePath);

  x11.pressKeys(*window, "Tab");
  x11.pressKeys(*window, "space");
  answerDialog("Select Private Key File", keyPath);

  x11.pressKeys(*window, "Tab");
  x11.pressKeys(*window, "space");
  answerDialog("Select Output Directory", output.string());

  x11.pressKeys(*window, "Tab");
  x11.pressKeys(*window, "space");
  const fs::path written = output / "field-data.zip";
  EXPECT_TRUE(waitUntil([&] { return readFile(written) == inner; }))
      << "no field-data.zip with the inner archive\n"
      << app.standardOutput() << app.standardError();

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(), 0) << app.standardError();
  EXPECT_EQ(app.standardError().find("CRITICAL"), std::string::npos) << app.standardError();
}

}  // namespace
