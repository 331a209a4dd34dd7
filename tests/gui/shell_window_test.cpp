// The window, the view's lock to the page origin, the page scheme and the
// menu, through the real shell under Xvfb.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gdk/gdkx.h>
#include <sys/socket.h>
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
#include "shell/glib/gobject_ptr.hpp"
#include "tests/gui/support/decryptor_settings.hpp"
#include "tests/gui/support/scripted_dialogs.hpp"
#include "tests/gui/support/shell_driver.hpp"
#include "tests/gui/support/x11_client.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"

namespace {

using nlohmann::json;

class ShellWindowTest : public ::testing::Test {
 protected:
  json run(std::string_view body) {
    auto result = driver.evaluate(body);
    if (!result)
      ADD_FAILURE() << result.error().message();
    return result.value_or(json());
  }

  std::unique_ptr<backend::Decryptor> decryptor = backend::NewDecryptor();
  guitest::ShellDriver driver{
      guitest::decryptorSettings(*decryptor, std::make_shared<guitest::ScriptedDialogs>())};
};

std::vector<GtkWidget*> childrenOf(GtkWidget* container) {
  std::vector<GtkWidget*> result;
  GList* list = gtk_container_get_children(GTK_CONTAINER(container));
  for (GList* node = list; node != nullptr; node = node->next) {
    result.push_back(GTK_WIDGET(node->data));
  }
  g_list_free(list);
  return result;
}

std::string labelOf(GtkWidget* item) {
  return gtk_menu_item_get_label(GTK_MENU_ITEM(item));
}

// The menu bar's menus as label → items (separators left out).
GtkWidget* findItem(GtkWindow* window, const std::string& menuLabel, const std::string& label) {
  GtkWidget* box = gtk_bin_get_child(GTK_BIN(window));
  GtkWidget* bar = childrenOf(box).front();
  for (GtkWidget* top : childrenOf(bar)) {
    if (labelOf(top) != menuLabel)
      continue;
    for (GtkWidget* item : childrenOf(gtk_menu_item_get_submenu(GTK_MENU_ITEM(top)))) {
      if (!GTK_IS_SEPARATOR_MENU_ITEM(item) && labelOf(item) == label)
        return item;
    }
  }
  return nullptr;
}

TEST_F(ShellWindowTest, OpensCentredWithThePageAtTheGivenSize) {
  EXPECT_STREQ(gtk_window_get_title(driver.window()), guitest::kTestTitle);
  EXPECT_TRUE(gtk_window_get_resizable(driver.window()));
  EXPECT_EQ(run("return [window.innerWidth, window.innerHeight];"), json({1024, 786}));

  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(driver.window()));
  int x = 0;
  int y = 0;
  gdk_window_get_origin(window, &x, &y);
  GdkRectangle screen{};
  gdk_monitor_get_geometry(gdk_display_get_primary_monitor(gdk_display_get_default()), &screen);
  EXPECT_EQ(x, (screen.width - gdk_window_get_width(window)) / 2);
  EXPECT_EQ(y, (screen.height - gdk_window_get_height(window)) / 2);
}

TEST_F(ShellWindowTest, StaysOnThePageOrigin) {
  const json found = run(R"(
    const opened = window.open('velmora://app/data/text.txt');
    location.href = 'https://example.com/';
    await new Promise((resolve) => setTimeout(resolve, 300));
    return {opened: opened === null, href: location.href};)");
  EXPECT_EQ(found, json({{"opened", true}, {"href", "velmora://app/"}}));
  EXPECT_STREQ(webkit_web_view_get_uri(driver.view()), "velmora://app/");

  // Within the origin the view does navigate.
  run("location.href = '/data/text.txt';");
  EXPECT_TRUE(guitest::pumpUntil([&] {
    return std::string(webkit_web_view_get_uri(driver.view())) == "velmora://app/data/text.txt" &&
           !webkit_web_view_is_loading(driver.view());
  }));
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
  EXPECT_TRUE(found["whole"]["type"].get<std::string>().starts_with("text/plain")) << found;
  EXPECT_EQ(found["part"]["status"], 206);
  EXPECT_EQ(found["part"]["body"], "2345");
  EXPECT_EQ(found["part"]["range"], "bytes 2-5/20");
  EXPECT_EQ(found["missing"]["status"], 404);
  EXPECT_EQ(found["missing"]["body"], "");
  EXPECT_EQ(found["csp"], true);
  EXPECT_EQ(found["shellScripts"], json({"/.velmora/runtime.js", "/.velmora/bindings.js"}));
}

TEST_F(ShellWindowTest, MenuItemsActOnTheViewAndQuit) {
  const std::string app = g_get_application_name() ? g_get_application_name() : g_get_prgname();
  GtkWidget* quit = findItem(driver.window(), app, "Quit " + app);
  ASSERT_NE(quit, nullptr);
  for (const char* label :
       {"Undo", "Redo", "Cut", "Copy", "Paste", "Paste and Match Style", "Delete", "Select All"}) {
    EXPECT_NE(findItem(driver.window(), "Edit", label), nullptr) << label;
  }
  for (const char* label : {"Minimize", "Zoom", "Full Screen"}) {
    EXPECT_NE(findItem(driver.window(), "Window", label), nullptr) << label;
  }

  gtk_menu_item_activate(GTK_MENU_ITEM(findItem(driver.window(), "Edit", "Select All")));
  EXPECT_TRUE(guitest::pumpUntil([&] {
    auto selected = driver.evaluate("return getSelection().toString();");
    return selected &&
           selected->get<std::string>().find("some text to select") != std::string::npos;
  }));

  EXPECT_FALSE(driver.shell().quitRequested());
  gtk_menu_item_activate(GTK_MENU_ITEM(quit));
  EXPECT_TRUE(driver.shell().quitRequested());
  driver.shell().run();  // returns at once: the quit came first
}

TEST_F(ShellWindowTest, QuitCancelsARunningDecryptionWhichWritesNothing) {
  testsupport::TempDir dir;
  EVP_PKEY* key = testsupport::rsaKey(2048);
  const std::string package = dir.write(
      "package.zip", testsupport::hybridZip(key, testsupport::innerArchive({"Report/a.txt"})));
  // A FIFO for the key holds the decryption at a known point: it lists the
  // package, then waits in open() until the test opens the other end.
  const std::string keyPath = dir.path() + "/key.pem";
  ASSERT_EQ(mkfifo(keyPath.c_str(), 0600), 0);
  const std::string args = json::array({package, keyPath, dir.path()}).dump();
  run("window.outcome = window.native.backend.Decryptor.DecryptHybridZip(..." + args +
      ").then(() => 'resolved', (error) => String(error)); return true;");
  // Without blocking, a FIFO opens for writing only once it has a reader.
  int writer = -1;
  ASSERT_TRUE(guitest::pumpUntil([&] {
    writer = open(keyPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writer >= 0;
  }));

  driver.shell().requestQuit();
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
// false report ("invalid vptr" on _Sp_counted_base, see gui/ubsan.supp). A
// FIFO for the key holds the decryption for as long as the test likes.
TEST_F(ShellWindowTest, ACallAnsweredLongAfterItCameIsAnsweredAndLetGoCleanly) {
  testsupport::TempDir dir;
  const std::string keyPath = dir.path() + "/key.pem";
  ASSERT_EQ(mkfifo(keyPath.c_str(), 0600), 0);
  const std::string package =
      dir.write("package.zip", testsupport::hybridZip(testsupport::rsaKey(2048),
                                                      testsupport::innerArchive({"Report/a.txt"})));
  const std::string args = json::array({package, keyPath, dir.path()}).dump();
  run("window.outcome = window.native.backend.Decryptor.DecryptHybridZip(..." + args +
      ").then(() => 'resolved', (error) => String(error)); return true;");
  // The decryption opens the key, waiting for a writer; the test is one, and
  // writes nothing.
  int writer = -1;
  ASSERT_TRUE(guitest::pumpUntil([&] {
    writer = open(keyPath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    return writer >= 0;
  }));
  guitest::pumpUntil([] { return false; }, std::chrono::seconds(12));
  close(writer);
  EXPECT_EQ(run("return await window.outcome;"), "invalid private key format");
}

// Right-clicks as a user makes them, at the middle of a page element.
class ContextMenuTest : public ShellWindowTest {
 protected:
  ContextMenuTest() {
    g_signal_connect_after(driver.view(), "context-menu",
                           G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, GdkEvent*,
                                          WebKitHitTestResult*, gpointer data) {
                             auto* self = static_cast<ContextMenuTest*>(data);
                             ++self->menus;
                             GList* items = webkit_context_menu_get_items(menu);
                             for (GList* node = items; node != nullptr; node = node->next) {
                               self->actions.push_back(webkit_context_menu_item_get_stock_action(
                                   WEBKIT_CONTEXT_MENU_ITEM(node->data)));
                             }
                             return gboolean(TRUE);  // seen; not shown
                           }),
                           this);
  }

  void rightClick(const char* selector) {
    const json box =
        run(std::string("const r = document.querySelector('") + selector +
            "').getBoundingClientRect(); return [r.x + r.width / 2, r.y + r.height / 2];");
    int x = 0;
    int y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(driver.view())), &x, &y);
    GtkAllocation view{};
    gtk_widget_get_allocation(GTK_WIDGET(driver.view()), &view);
    guitest::X11Client x11;
    x11.click(x + view.x + box[0].get<int>(), y + view.y + box[1].get<int>(), 3);
    // A round trip through the page, so the click has been handled.
    run("await new Promise((resolve) => setTimeout(resolve, 200));");
  }

  int menus = 0;
  std::vector<WebKitContextMenuAction> actions;
};

TEST_F(ContextMenuTest, OpensOnlyOverSelectedTextAndHasNoInspector) {
  rightClick("#button");
  rightClick("#text");
  EXPECT_EQ(menus, 0) << "no menu over a button or unselected text";

  run("getSelection().selectAllChildren(document.getElementById('text'));");
  rightClick("#text");
  EXPECT_EQ(menus, 1);
  EXPECT_FALSE(actions.empty());
  EXPECT_EQ(std::ranges::count(actions, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT), 0);
}

TEST_F(ShellWindowTest, ScreenshotIsAPngOfTheWholeWindow) {
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/window.png";
  ASSERT_TRUE(driver.screenshot(path));
  GError* error = nullptr;
  const shell::glib::GObjectPtr<GdkPixbuf> picture(gdk_pixbuf_new_from_file(path.c_str(), &error));
  ASSERT_NE(picture, nullptr) << error->message;
  EXPECT_EQ(gdk_pixbuf_get_width(picture.get()), 1024);
  EXPECT_GT(gdk_pixbuf_get_height(picture.get()), 786) << "the menu bar sits above the page";
}

// The pixel at (x, y) of a PNG as {r, g, b}.
std::vector<int> pixelAt(GdkPixbuf* picture, int x, int y) {
  const guchar* pixels = gdk_pixbuf_read_pixels(picture);
  const guchar* at =
      pixels + y * gdk_pixbuf_get_rowstride(picture) + x * gdk_pixbuf_get_n_channels(picture);
  return {at[0], at[1], at[2]};
}

TEST(DarkThemeTest, OnlyThePageIsWhiteAndTheMenuBarKeepsTheThemesGround) {
  guitest::initGtk();
  g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita",
               "gtk-application-prefer-dark-theme", TRUE, nullptr);
  auto decryptor = backend::NewDecryptor();
  guitest::ShellDriver driver{
      guitest::decryptorSettings(*decryptor, std::make_shared<guitest::ScriptedDialogs>())};
  testsupport::TempDir dir;
  const std::string path = dir.path() + "/window.png";
  ASSERT_TRUE(driver.screenshot(path));
  GError* error = nullptr;
  const shell::glib::GObjectPtr<GdkPixbuf> picture(gdk_pixbuf_new_from_file(path.c_str(), &error));
  ASSERT_NE(picture, nullptr) << error->message;

  GtkWidget* bar = childrenOf(gtk_bin_get_child(GTK_BIN(driver.window()))).front();
  ASSERT_TRUE(GTK_IS_MENU_BAR(bar));
  GtkAllocation area{};
  gtk_widget_get_allocation(bar, &area);
  // Right of the last menu, where only the ground shows: Adwaita's dark
  // grey, not the page's white.
  const auto ground = pixelAt(picture.get(), area.x + area.width - 4, area.y + area.height / 2);
  EXPECT_LT(ground[0] + ground[1] + ground[2], 3 * 128)
      << "menu bar ground " << ground[0] << "," << ground[1] << "," << ground[2];
  const auto page = pixelAt(picture.get(), gdk_pixbuf_get_width(picture.get()) - 4,
                            gdk_pixbuf_get_height(picture.get()) - 4);
  EXPECT_EQ(page, (std::vector<int>{255, 255, 255}));
}

}  // namespace

namespace {

TEST(StartUpDeathTest, StopsWithStatusOneWhenThePageHasNoIndexDocument) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  static const shell::AssetTree noIndex(
      std::vector<shell::AssetFile>{{"site/other.html", common::ByteView()}});
  auto decryptor = backend::NewDecryptor();
  EXPECT_EXIT(
      {
        guitest::initGtk();
        auto opened =
            shell::gtk::ShellWindow::open(guitest::decryptorSettings(*decryptor, nullptr, noIndex));
      },
      ::testing::ExitedWithCode(1),
      R"(^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} .*index\.html)");
}

// The X server's connection cut under the window: GDK ends the process on
// the spot, and what must go first (a decryption's temporary file) goes.
TEST(LostDisplayDeathTest, RunsTheAbruptEndsHookBeforeGdkEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto decryptor = backend::NewDecryptor();
  EXPECT_EXIT(
      {
        auto settings =
            guitest::decryptorSettings(*decryptor, std::make_shared<guitest::ScriptedDialogs>());
        settings.beforeAbruptEnd = [] { common::writeAll(STDERR_FILENO, "files removed\n"); };
        guitest::ShellDriver driver(std::move(settings));
        Display* x = gdk_x11_display_get_xdisplay(gdk_display_get_default());
        ::shutdown(ConnectionNumber(x), SHUT_RDWR);
        guitest::pumpUntil([] { return false; }, std::chrono::seconds(30));
        std::exit(3);
      },
      ::testing::ExitedWithCode(1), "files removed\n");
}

// A quit that comes while the main thread is held (GTK working through a
// large folder's deletion for seconds) still ends the process within the
// grace: the signal is taken, and the grace kept, off the main thread. The
// main thread here is held for far longer than the grace, from the moment
// the signal comes.
TEST(QuitWhileHeldDeathTest, SigtermEndsTheProcessWithinTheGraceWhileTheMainThreadIsHeld) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto decryptor = backend::NewDecryptor();
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EXIT(
      {
        g_idle_add(
            [](gpointer) {
              std::raise(SIGTERM);
              std::this_thread::sleep_for(std::chrono::seconds(40));
              return gboolean(G_SOURCE_REMOVE);
            },
            nullptr);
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
