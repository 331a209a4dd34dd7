// The window, the view's lock to the page origin, the page scheme and the
// menu, through the real shell under Xvfb.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/output.hpp"
#include "tests/gui/support/decryptor_settings.hpp"
#include "tests/gui/support/png_image.hpp"
#include "tests/gui/support/scripted_dialogs.hpp"
#include "tests/gui/support/shell_driver.hpp"
#include "tests/gui/support/x11_client.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"

namespace {

using nlohmann::json;

class ShellWindowTest : public ::testing::Test {
 protected:
  // A failed evaluation marks the test as failed but doesn't stop it; the caller then goes on with
  // a null JSON value.
  json run(std::string_view body) {
    auto result = driver.evaluate(body);
    if (!result)
      ADD_FAILURE() << result.error().message();
    return result.value_or(json());
  }

  // Starts a decryption of `package` whose key is a FIFO at `keyPath`, and
  // returns the FIFO's writing end once the decryption waits in its open()
  // (a FIFO opens for writing without blocking only once it has a reader);
  // -1 when it never came to that. The outcome is in window.outcome.
  int startHeldDecryption(const std::string& package, const std::string& keyPath,
                          const std::string& folder) {
    if (mkfifo(keyPath.c_str(), 0600) != 0)
      return -1;
    const std::string args = json::array({package, keyPath, folder}).dump();
    run("window.outcome = window.native.backend.Decryptor.DecryptHybridZip(..." + args +
        ").then(() => 'resolved', (error) => String(error)); return true;");
    int writer = -1;
    guitest::pumpUntil([&] {
      writer = open(keyPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      return writer >= 0;
    });
    return writer;
  }

  std::unique_ptr<core::Decryptor> decryptor = core::NewDecryptor();
  guitest::ShellDriver driver{
      guitest::decryptorSettings(*decryptor, std::make_shared<guitest::ScriptedDialogs>())};
};

bool contains(const std::vector<std::string>& items, const std::string& item) {
  return std::ranges::find(items, item) != items.end();
}

TEST_F(ShellWindowTest, OpensCentredWithThePageAtTheGivenSize) {
  EXPECT_EQ(driver.title(), guitest::kTestTitle);
  EXPECT_TRUE(driver.resizable());
  EXPECT_EQ(run("return [window.innerWidth, window.innerHeight];"), json({1024, 786}));

  const guitest::Geometry window = driver.windowGeometry();
  const guitest::Geometry screen = driver.screenGeometry();
  EXPECT_EQ(window.x, (screen.width - window.width) / 2);
  EXPECT_EQ(window.y, (screen.height - window.height) / 2);
}

TEST_F(ShellWindowTest, StaysOnThePageOrigin) {
  const json found = run(R"(
    const opened = window.open('velmora://app/data/text.txt');
    location.href = 'https://example.com/';
    await new Promise((resolve) => setTimeout(resolve, 300));
    return {opened: opened === null, href: location.href};)");
  EXPECT_EQ(found, json({{"opened", true}, {"href", "velmora://app/"}}));
  EXPECT_EQ(driver.uri(), "velmora://app/");

  // Within the origin the view does navigate.
  run("location.href = '/data/text.txt';");
  EXPECT_TRUE(guitest::pumpUntil(
      [&] { return driver.uri() == "velmora://app/data/text.txt" && !driver.loading(); }));
}

TEST_F(ShellWindowTest, ServesThePageSchemeWithStatusTypeHeadersAndRanges) {
  const json found = run(R"(
    const get = async (path, headers) => {
      const r = await fetch(path, {headers});
      return {status: r.status, type: r.headers.get('content-type'), body: await r.text(),
              range: r.headers.get('content-range')};
    };
    const index = await fetch('/');
    return {
      whole: await get('/data/text.txt'),
      part: await get('/data/text.txt', {Range: 'bytes=2-5'}),
      missing: await get('/data/none.txt'),
      csp: index.headers.get('content-security-policy') !== null,
      shellScripts: [...document.head.children].slice(0, 2).map((s) => s.getAttribute('src')),
    };)");
  EXPECT_EQ(found["whole"]["status"], 200);
  EXPECT_EQ(found["whole"]["body"], std::string(guitest::kTestText));
  // Only the start is compared, since a charset may follow the type.
  EXPECT_TRUE(found["whole"]["type"].get<std::string>().starts_with("text/plain")) << found;
  EXPECT_EQ(found["part"]["status"], 206);
  EXPECT_EQ(found["part"]["body"], "2345");
  // Both ends of a byte range are included: 2-5 is four bytes, "2345", out of the 20 that the
  // whole text has.
  EXPECT_EQ(found["part"]["range"], "bytes 2-5/20");
  EXPECT_EQ(found["missing"]["status"], 404);
  EXPECT_EQ(found["missing"]["body"], "");
  EXPECT_EQ(found["csp"], true);
  // The shell's two scripts must be the first children of the head, in this order, ahead of
  // whatever the page itself puts there.
  EXPECT_EQ(found["shellScripts"], json({"/.velmora/runtime.js", "/.velmora/bindings.js"}));
}

TEST_F(ShellWindowTest, MenuItemsActOnTheViewAndQuit) {
  const std::string app = guitest::applicationName();
  ASSERT_TRUE(contains(driver.menuItems(app), "Quit " + app));
  for (const char* label :
       {"Undo", "Redo", "Cut", "Copy", "Paste", "Paste and Match Style", "Delete", "Select All"}) {
    EXPECT_TRUE(contains(driver.menuItems("Edit"), label)) << label;
  }
  for (const char* label : {"Minimize", "Zoom", "Full Screen"}) {
    EXPECT_TRUE(contains(driver.menuItems("Window"), label)) << label;
  }

  ASSERT_TRUE(driver.activateMenuItem("Edit", "Select All"));
  EXPECT_TRUE(guitest::pumpUntil([&] {
    auto selected = driver.evaluate("return getSelection().toString();");
    return selected &&
           selected->get<std::string>().find("some text to select") != std::string::npos;
  }));

  EXPECT_FALSE(driver.quitRequested());
  ASSERT_TRUE(driver.activateMenuItem(app, "Quit " + app));
  EXPECT_TRUE(driver.quitRequested());
  driver.run();  // returns at once: the quit came first
}

TEST_F(ShellWindowTest, QuitCancelsARunningDecryptionWhichWritesNothing) {
  testsupport::TempDir dir;
  EVP_PKEY* key = testsupport::rsaKey(2048);
  const std::string package = dir.write(
      "package.zip", testsupport::hybridZip(key, testsupport::innerArchive({"Report/a.txt"})));
  // A FIFO for the key holds the decryption at a known point: it lists the
  // package, then waits in open() until the test opens the other end.
  const std::string keyPath = dir.path() + "/key.pem";
  const int writer = startHeldDecryption(package, keyPath, dir.path());
  ASSERT_GE(writer, 0);

  driver.requestQuit();
  // The key comes only after the quit: the decryption goes on past the key
  // and stops at its next check.
  const std::string pem = testsupport::pkcs8Pem(key);
  EXPECT_EQ(write(writer, pem.data(), pem.size()), ssize_t(pem.size()));
  close(writer);
  EXPECT_EQ(run("return await window.outcome;"), "decryption cancelled");
  EXPECT_FALSE(std::filesystem::exists(dir.path() + "/Report.zip"));
}

// A call answered long after it came (WebKit lets go of the script context
// a call arrived in some ten seconds after): the answer's hold on it is then
// the last, and releasing it tears JavaScriptCore's virtual machine down
// from our code. Under the sanitizers that used to end the process with a
// false report ("invalid vptr" on _Sp_counted_base, see
// tests/shell/gtk/ubsan.supp). A FIFO for the key holds the decryption for
// as long as the test likes.
TEST_F(ShellWindowTest, ACallAnsweredLongAfterItCameIsAnsweredAndLetGoCleanly) {
  testsupport::TempDir dir;
  const std::string package =
      dir.write("package.zip", testsupport::hybridZip(testsupport::rsaKey(2048),
                                                      testsupport::innerArchive({"Report/a.txt"})));
  // The decryption opens the key, waiting for a writer; the test is one, and
  // writes nothing.
  const int writer = startHeldDecryption(package, dir.path() + "/key.pem", dir.path());
  ASSERT_GE(writer, 0);
  guitest::pumpUntil([] { return false; }, std::chrono::seconds(12));
  close(writer);
  EXPECT_EQ(run("return await window.outcome;"), "invalid private key format");
}

// Right-clicks as a user makes them, at the middle of a page element; the
// menus the view would show are recorded, not shown.
class ContextMenuTest : public ShellWindowTest {
 protected:
  ContextMenuTest() { driver.recordContextMenus(); }

  void rightClick(const char* selector) {
    const json box =
        run(std::string("const r = document.querySelector('") + selector +
            "').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
    const guitest::Geometry page = driver.pageGeometry();
    guitest::X11Client x11;
    x11.click(page.x + box[0].get<int>(), page.y + box[1].get<int>(), 3);
    // A round trip through the page, so the click has been handled.
    run("await new Promise((resolve) => setTimeout(resolve, 200));");
  }
};

TEST_F(ContextMenuTest, OpensOnlyOverSelectedTextAndHasNoInspector) {
  rightClick("#button");
  rightClick("#text");
  EXPECT_EQ(driver.contextMenus().size(), 0u) << "no menu over a button or unselected text";

  run("getSelection().selectAllChildren(document.getElementById('text'));");
  rightClick("#text");
  const auto menus = driver.contextMenus();
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_GT(menus[0].items, 0u);
  EXPECT_FALSE(menus[0].inspectElement);
}

TEST_F(ShellWindowTest, ScreenshotIsAPngOfTheWholeWindow) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/window.png";
  ASSERT_TRUE(driver.screenshot(path));
  const auto picture = guitest::readPng(path);
  ASSERT_TRUE(picture) << picture.error().message();
  EXPECT_EQ(picture->width, 1024);
  EXPECT_GT(picture->height, 786) << "the menu bar sits above the page";
}

}  // namespace

namespace {

TEST(StartUpDeathTest, StopsWithStatusOneWhenThePageHasNoIndexDocument) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static const shell::AssetTree noIndex(
      std::vector<shell::AssetFile>{{"site/other.html", common::ByteView()}});
  auto decryptor = core::NewDecryptor();
  EXPECT_EXIT(
      { guitest::ShellDriver opened(guitest::decryptorSettings(*decryptor, nullptr, noIndex)); },
      ::testing::ExitedWithCode(1),
      R"(^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} .*index\.html)");
}

// The X server's connection cut under the window: the toolkit ends the
// process on the spot, and what must go first (a decryption's temporary
// file) goes.
TEST(LostDisplayDeathTest, RunsTheAbruptEndsHookBeforeTheToolkitEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto decryptor = core::NewDecryptor();
  EXPECT_EXIT(
      {
        auto settings =
            guitest::decryptorSettings(*decryptor, std::make_shared<guitest::ScriptedDialogs>());
        settings.beforeAbruptEnd = [] { common::writeAll(STDERR_FILENO, "files removed\n"); };
        guitest::ShellDriver driver(std::move(settings));
        driver.cutDisplayConnection();
        guitest::pumpUntil([] { return false; }, std::chrono::seconds(30));
        std::exit(3);
      },
      ::testing::ExitedWithCode(1), "files removed\n");
}

// A quit that comes while the main thread is held (the toolkit working
// through a large folder's deletion for seconds) still ends the process within the
// grace: the signal is taken, and the grace kept, off the main thread. The
// main thread here is held for far longer than the grace, from the moment
// the signal comes.
TEST(QuitWhileHeldDeathTest, SigtermEndsTheProcessWithinTheGraceWhileTheMainThreadIsHeld) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto decryptor = core::NewDecryptor();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        guitest::onMainLoop([] {
          std::raise(SIGTERM);
          std::this_thread::sleep_for(std::chrono::seconds(40));
        });
        (void)shell::run(
            guitest::decryptorSettings(*decryptor, std::make_shared<guitest::ScriptedDialogs>()));
        std::exit(3);
      },
      ::testing::ExitedWithCode(0), "Ctrl\\+C detected. Shutting down...\n");
  // Start-up, the two-second grace and the exit, with room to spare for a
  // loaded machine; held, the main thread would answer after 40 s.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

}  // namespace
