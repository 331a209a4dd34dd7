// The platform's dialog facility through the page: its real file dialogs,
// answered by the test as a user would, one at a time.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/gui/support/picker_calls.hpp"
#include "tests/gui/support/x11_client.hpp"
#include "tests/support/package.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The fixture adds nothing of its own. The folder, the driver and the helpers that start page
// calls, wait for a dialog and read the outcomes by operation name are inherited, and the derived
// class gives these tests their own suite name.
class DialogsTest : public guitest::PickerCallsTest {};

// The link and its target are different paths to one file, so the result shows whether the picker
// hands back the path as chosen or resolves it.
TEST_F(DialogsTest, FilePickerIsModalWithItsTitleAndFilterAndKeepsSymlinksAsChosen) {
  const std::string target = dir.write("real.pem", std::string_view("key"));
  const std::string link = dir.path() + "/link.pem";
  std::filesystem::create_symlink(target, link);

  start("start('SelectPrivateKeyFile')");
  auto dialog = waitForDialog();
  // Fatal, since everything below dereferences the dialog.
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->title(), "Select Private Key File");
  EXPECT_TRUE(dialog->modal());
  EXPECT_TRUE(dialog->transientFor(driver));
  EXPECT_EQ(dialog->action(), guitest::DialogAction::OpenFile);
  EXPECT_FALSE(dialog->selectsMultiple());
  EXPECT_FALSE(dialog->showsHidden());
  EXPECT_TRUE(dialog->localOnly());

  ASSERT_EQ(dialog->filterNames(), std::vector<std::string>{"PEM Files"});
  EXPECT_TRUE(dialog->filterAccepts(0, "id.pem"));
  // The filter has to match whatever the case of the extension, so files named in capitals are not
  // hidden from the user.
  EXPECT_TRUE(dialog->filterAccepts(0, "ID.PEM"));
  EXPECT_FALSE(dialog->filterAccepts(0, "id.zip"));

  ASSERT_TRUE(dialog->choose(link));
  // The answer travels back to the page through the event loop, so the test pumps until the
  // outcome is there instead of reading it straight after the choice.
  ASSERT_TRUE(guitest::pumpUntil([&] { return done().contains("SelectPrivateKeyFile"); }));
  EXPECT_EQ(done()["SelectPrivateKeyFile"], json({{"resolved", link}}));
  EXPECT_TRUE(guitest::openFileDialogs().empty());
}

TEST_F(DialogsTest, EachDialogOpensInTheCurrentFolder) {
  pickKeyAndFolder(dir.write("key.pem", std::string_view("key")), [&](guitest::FileDialog& dialog) {
    // Polled for up to ten seconds rather than read once, so a dialog that reports its folder a
    // little late still passes.
    EXPECT_TRUE(guitest::pumpUntil([&] { return dialog.currentFolder() == dir.path(); }, 10s))
        << "the dialog did not open in the current folder";
  });
}

// Both pickers are started from one script, but only one dialog may be open at a time. The first
// is cancelled and the second answered, which shows that a cancelled dialog lets the waiting one
// open and that each outcome reaches its own call.
TEST_F(DialogsTest, ASecondPickerWaitsForTheFirstDialogAndBothAreAnswered) {
  start("start('SelectEncryptedFile'); start('SelectOutputDirectory')");
  auto first = waitForDialog();
  ASSERT_TRUE(first);
  // Other calls go on while a dialog is open.
  start("start('DecryptHybridZip', '/nonexistent.zip', '/nonexistent.pem', '/')");
  // The files do not exist, so this call ends in a rejection without needing a dialog. That it
  // settles at all shows the open dialog does not block the bridge.
  ASSERT_TRUE(guitest::pumpUntil([&] { return done().contains("DecryptHybridZip"); }));
  // Still one: the second picker is waiting, not stacked on top of the first.
  EXPECT_EQ(guitest::openFileDialogs().size(), 1u);

  // The two calls race for the dialog; whichever came first is cancelled.
  const bool folderFirst = first->action() == guitest::DialogAction::SelectFolder;
  // The dialog's action tells which call won, and every expectation below follows from it. If the
  // folder dialog came first, SelectOutputDirectory is the cancelled call and SelectEncryptedFile
  // the answered one.
  const std::string firstName = folderFirst ? "SelectOutputDirectory" : "SelectEncryptedFile";
  const std::string secondName = folderFirst ? "SelectEncryptedFile" : "SelectOutputDirectory";
  first->cancel();

  auto second = waitForDialog();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->title(), folderFirst ? "Select Encrypted Zip File" : "Select Output Directory");
  const std::string chosen =
      folderFirst ? dir.write("package.zip", std::string_view("zip")) : dir.path();
  ASSERT_TRUE(second->choose(chosen));

  ASSERT_TRUE(guitest::pumpUntil([&] { return done().contains(secondName); }));
  const json outcomes = done();
  // Cancelling is not an error: the call resolves with empty text.
  EXPECT_EQ(outcomes[firstName], json({{"resolved", ""}}));
  EXPECT_EQ(outcomes[secondName], json({{"resolved", chosen}}));
  EXPECT_TRUE(outcomes["DecryptHybridZip"].contains("rejected")) << outcomes;
}

// Names in Latin-1, as older systems write them: each is listed by its
// picker, picked as a user picks it, and reaches the decryption byte for
// byte. The page's strings stay in the page; only whether they came is read.
TEST_F(DialogsTest, NamesThatAreNotUtf8AreListedPickedAndDecryptedWhole) {
  EVP_PKEY* key = testsupport::rsaKey(1024);
  const common::Bytes inner = testsupport::innerArchive({"report/data.txt"});
  const std::string package = dir.write("pkg\xe4.zip", testsupport::hybridZip(key, inner));
  const std::string keyFile = dir.write("key\xe4.pem", testsupport::pkcs8Pem(key));
  const std::string folder = dir.path() + "/out\xe4";
  std::filesystem::create_directory(folder);

  // Each picker with the path to choose in it. All three names contain the byte e4, which is ä in
  // Latin-1 and not valid UTF-8 where it stands here.
  const std::pair<const char*, std::string> picks[] = {
      {"SelectEncryptedFile", package},
      {"SelectPrivateKeyFile", keyFile},
      {"SelectOutputDirectory", folder},
  };
  for (const auto& [picker, path] : picks) {
    SCOPED_TRACE(picker);
    // The script returns without awaiting the picker, since the promise cannot settle until the
    // test has answered the dialog. The result is kept on `window`, where later scripts find it.
    ASSERT_TRUE(
        driver.evaluate("window.__picked = window.__picked || {};"
                        "window.native.backend.Decryptor." +
                        std::string(picker) + "().then((p) => { __picked." + picker +
                        " = p; });"
                        "return true;"));
    auto dialog = waitForDialog();
    ASSERT_TRUE(dialog);
    dialog->setCurrentFolder(dir.path());
    EXPECT_TRUE(guitest::pumpUntil([&] { return dialog->lists(path); }, 10s)) << "not listed";
    ASSERT_TRUE(dialog->choose(path));
    // Asks whether the key is present, not what it holds, so the path itself stays in the page. An
    // evaluation that fails counts as not yet.
    ASSERT_TRUE(guitest::pumpUntil([&] {
      return driver.evaluate("return '" + std::string(picker) + "' in window.__picked;")
          .value_or(false);
    }));
  }
  // The three strings go back exactly as the pickers gave them, so the decryption succeeds only if
  // they still lead to the original bytes.
  const auto decrypted = driver.evaluate(
      "const p = window.__picked;"
      "await window.native.backend.Decryptor.DecryptHybridZip("
      "    p.SelectEncryptedFile, p.SelectPrivateKeyFile, p.SelectOutputDirectory);"
      "return 'decrypted';");
  ASSERT_TRUE(decrypted) << decrypted.error().message();
  // Read through the raw folder name, so a decryption that wrote to a differently spelled folder
  // would leave nothing here to match.
  std::ifstream written(folder + "/report.zip", std::ios::binary);
  EXPECT_EQ(common::Bytes(std::istreambuf_iterator<char>(written), {}), inner);
}

// A modal dialog keeps input from the main window, so the close request is sent to that window as
// a message from a separate X11 client.
TEST_F(DialogsTest, TheCloseButtonQuitsWhileADialogHoldsTheGrab) {
  start("start('SelectEncryptedFile')");
  ASSERT_TRUE(waitForDialog().has_value());

  guitest::X11Client x11;
  x11.sendDeleteWindow(driver.x11Window());
  ASSERT_TRUE(guitest::pumpUntil([&] { return driver.quitRequested(); }));
  // The quit has already been requested, so this has to return by itself even though nobody has
  // answered the dialog.
  driver.run();

  EXPECT_TRUE(guitest::openFileDialogs().empty());
  // The call left open by the quit is still settled, with the same empty text as a cancelled
  // dialog, so its promise does not hang.
  ASSERT_TRUE(guitest::pumpUntil([&] { return done().contains("SelectEncryptedFile"); }));
  EXPECT_EQ(done()["SelectEncryptedFile"], json({{"resolved", ""}}));
}

}  // namespace
