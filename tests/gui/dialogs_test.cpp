// The GTK dialog facility through the page: real file chooser dialogs,
// answered by the test as a user would, one at a time.
#include <gtest/gtest.h>

#include <gdk/gdkx.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "shell/glib/gobject_ptr.hpp"
#include "tests/gui/file_filter_probe.hpp"
#include "tests/gui/support/decryptor_settings.hpp"
#include "tests/gui/support/shell_driver.hpp"
#include "tests/gui/support/x11_client.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Starts picker calls without waiting; their outcomes collect in __done.
constexpr std::string_view kStart =
    "const D = window.native.backend.Decryptor;"
    "window.__done = window.__done || {};"
    "const start = (name, ...args) => D[name](...args).then("
    "  (v) => { __done[name] = {resolved: v}; }, (e) => { __done[name] = {rejected: e}; });";

class DialogsTest : public ::testing::Test {
 protected:
  void start(std::string_view calls) {
    ASSERT_TRUE(driver.evaluate(std::string(kStart) + std::string(calls) + "; return true;"));
  }
  json done() { return driver.evaluate("return window.__done;").value_or(json()); }

  // The one open dialog, once shown.
  GtkFileChooserDialog* waitForDialog() {
    if (!guitest::pumpUntil([] { return !guitest::openFileChoosers().empty(); }))
      return nullptr;
    const auto open = guitest::openFileChoosers();
    EXPECT_EQ(open.size(), 1u) << "dialogs must come one at a time";
    return open.front();
  }

  // Whether the dialog's file list shows `path`: a row of the chooser's own
  // model names its file in the one column that holds files.
  static bool lists(GtkFileChooserDialog* dialog, const std::string& path) {
    GtkTreeView* files = findFileList(GTK_WIDGET(dialog));
    GtkTreeModel* model = files ? gtk_tree_view_get_model(files) : nullptr;
    if (model == nullptr)
      return false;
    int column = 0;
    const int columns = gtk_tree_model_get_n_columns(model);
    while (column < columns && gtk_tree_model_get_column_type(model, column) != G_TYPE_FILE)
      ++column;
    if (column == columns)
      return false;
    GtkTreeIter row;
    for (bool more = gtk_tree_model_get_iter_first(model, &row); more;
         more = gtk_tree_model_iter_next(model, &row)) {
      GFile* file = nullptr;
      gtk_tree_model_get(model, &row, column, &file, -1);
      const shell::glib::GObjectPtr<GFile> owned(file);
      const shell::glib::GCharPtr listed(file ? g_file_get_path(file) : nullptr);
      if (listed && path == listed.get())
        return true;
    }
    return false;
  }

  static GtkTreeView* findFileList(GtkWidget* widget) {
    const char* name =
        GTK_IS_TREE_VIEW(widget) ? gtk_buildable_get_name(GTK_BUILDABLE(widget)) : nullptr;
    if (name != nullptr && std::string_view(name) == "browse_files_tree_view")
      return GTK_TREE_VIEW(widget);
    if (!GTK_IS_CONTAINER(widget))
      return nullptr;
    GtkTreeView* found = nullptr;
    GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
    for (GList* child = children; child != nullptr && found == nullptr; child = child->next)
      found = findFileList(GTK_WIDGET(child->data));
    g_list_free(children);
    return found;
  }

  // Selects `path` as a user would and confirms.
  void choose(GtkFileChooserDialog* dialog, const std::string& path) {
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_select_filename(chooser, path.c_str());
    ASSERT_TRUE(guitest::pumpUntil([&] {
      shell::glib::GCharPtr chosen(gtk_file_chooser_get_filename(chooser));
      return chosen && path == chosen.get();
    }));
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  }

  std::unique_ptr<backend::Decryptor> decryptor = backend::NewDecryptor();
  guitest::ShellDriver driver{guitest::decryptorSettings(*decryptor, nullptr)};
  testsupport::TempDir dir;
};

TEST_F(DialogsTest, FilePickerIsModalWithItsTitleAndFilterAndKeepsSymlinksAsChosen) {
  const std::string target = dir.write("real.pem", std::string_view("key"));
  const std::string link = dir.path() + "/link.pem";
  std::filesystem::create_symlink(target, link);

  start("start('SelectPrivateKeyFile')");
  GtkFileChooserDialog* dialog = waitForDialog();
  ASSERT_NE(dialog, nullptr);
  auto* chooser = GTK_FILE_CHOOSER(dialog);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(dialog)), "Select Private Key File");
  EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(dialog)));
  EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(dialog)), driver.window());
  EXPECT_EQ(gtk_file_chooser_get_action(chooser), GTK_FILE_CHOOSER_ACTION_OPEN);
  EXPECT_FALSE(gtk_file_chooser_get_select_multiple(chooser));
  EXPECT_FALSE(gtk_file_chooser_get_show_hidden(chooser));
  EXPECT_TRUE(gtk_file_chooser_get_local_only(chooser));

  GSList* filters = gtk_file_chooser_list_filters(chooser);
  ASSERT_EQ(g_slist_length(filters), 1u);
  auto* filter = GTK_FILE_FILTER(filters->data);
  g_slist_free(filters);
  EXPECT_STREQ(gtk_file_filter_get_name(filter), "PEM Files");
  EXPECT_TRUE(guitest::filterAccepts(filter, "id.pem"));
  EXPECT_TRUE(guitest::filterAccepts(filter, "ID.PEM"));
  EXPECT_FALSE(guitest::filterAccepts(filter, "id.zip"));

  choose(dialog, link);
  ASSERT_TRUE(guitest::pumpUntil([&] { return done().contains("SelectPrivateKeyFile"); }));
  EXPECT_EQ(done()["SelectPrivateKeyFile"], json({{"resolved", link}}));
  EXPECT_TRUE(guitest::openFileChoosers().empty());
}

// The harness points HOME and the XDG folders into a temporary folder of its
// own, and GSettings at a store in memory: what a pick leaves behind shows
// there.
TEST_F(DialogsTest, PicksLeaveNoRecordAndEachDialogOpensInTheCurrentFolder) {
  const std::string dataHome = g_get_user_data_dir();
  ASSERT_TRUE(dataHome.starts_with(g_get_home_dir())) << dataHome;
  const std::string key = dir.write("key.pem", std::string_view("key"));
  // Another program's entry in the desktop's recent-files list.
  const std::string recentList = dataHome + "/recently-used.xbel";
  const std::string others = R"(<?xml version="1.0" encoding="UTF-8"?>
<xbel version="1.0" xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks"
      xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">
  <bookmark href="file:///srv/other.txt" added="2026-01-02T03:04:05Z"
            modified="2026-01-02T03:04:05Z" visited="2026-01-02T03:04:05Z">
    <info><metadata owner="http://freedesktop.org">
      <mime:mime-type type="text/plain"/>
      <bookmark:applications><bookmark:application name="editor" exec="'editor %u'"
          modified="2026-01-02T03:04:05Z" count="1"/></bookmark:applications>
    </metadata></info>
  </bookmark>
</xbel>
)";
  std::filesystem::create_directories(dataHome);
  std::ofstream(recentList) << others;
  const std::filesystem::path startedIn = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());

  for (const char* picker : {"SelectPrivateKeyFile", "SelectOutputDirectory"}) {
    SCOPED_TRACE(picker);
    start("start('" + std::string(picker) + "')");
    GtkFileChooserDialog* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    EXPECT_TRUE(guitest::pumpUntil(
        [&] {
          shell::glib::GCharPtr folder(gtk_file_chooser_get_current_folder(chooser));
          return folder && dir.path() == folder.get();
        },
        10s))
        << "the dialog did not open in the current folder";
    choose(dialog, std::string(picker) == "SelectOutputDirectory" ? dir.path() : key);
    ASSERT_TRUE(guitest::pumpUntil([&] { return done().contains(picker); }));
  }
  std::filesystem::current_path(startedIn);
  EXPECT_EQ(done()["SelectPrivateKeyFile"], json({{"resolved", key}}));
  EXPECT_EQ(done()["SelectOutputDirectory"], json({{"resolved", dir.path()}}));

  // Nothing of ours in the list, and the list as it was: GTK writes it from
  // an idle callback, so the loop turns once more before it is read.
  GList* recent = gtk_recent_manager_get_items(gtk_recent_manager_get_default());
  for (GList* item = recent; item != nullptr; item = item->next) {
    auto* info = static_cast<GtkRecentInfo*>(item->data);
    const std::string uri = gtk_recent_info_get_uri(info);
    EXPECT_EQ(uri, "file:///srv/other.txt") << "recorded " << uri;
    gtk_recent_info_unref(info);
  }
  g_list_free(recent);
  guitest::pumpUntil([] { return false; }, 300ms);
  std::ifstream written(recentList);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), others);

  const shell::glib::GObjectPtr<GSettings> settings(g_settings_new("org.gtk.Settings.FileChooser"));
  GSettingsSchema* schema = nullptr;
  g_object_get(settings.get(), "settings-schema", &schema, nullptr);
  gchar** keys = g_settings_schema_list_keys(schema);
  for (gchar** name = keys; *name != nullptr; ++name) {
    GVariant* userValue = g_settings_get_user_value(settings.get(), *name);
    EXPECT_EQ(userValue, nullptr) << "the dialog wrote its setting " << *name;
    if (userValue != nullptr)
      g_variant_unref(userValue);
  }
  g_strfreev(keys);
  g_settings_schema_unref(schema);
}

// While GTK looks up a folder the chooser changes to (a typed path, a click
// in the sidebar), the lookup holds the chooser in the dialog. The test's own
// reference stands in for one still under way when the dialog is answered;
// the listing of the folder the dialog opened on ends after that.
TEST_F(DialogsTest, AChooserStillHeldWhenItsDialogClosesStaysWholeUntilItIsLetGo) {
  // Enough entries that the listing takes many turns of the loop.
  for (int i = 0; i < 3000; ++i)
    dir.write("entry-" + std::to_string(i), std::string_view());
  const std::filesystem::path startedIn = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  start("start('SelectOutputDirectory')");
  GtkFileChooserDialog* dialog = waitForDialog();
  std::filesystem::current_path(startedIn);
  ASSERT_NE(dialog, nullptr);
  ASSERT_TRUE(guitest::pumpUntil([&] {
    shell::glib::GCharPtr folder(gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog)));
    return folder && dir.path() == folder.get();
  }));

  GtkWidget* chooser = nullptr;
  GList* children =
      gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))));
  for (GList* child = children; child != nullptr; child = child->next) {
    if (GTK_IS_FILE_CHOOSER_WIDGET(child->data))
      chooser = GTK_WIDGET(child->data);
  }
  g_list_free(children);
  ASSERT_NE(chooser, nullptr);
  g_object_ref(chooser);
  bool freed = false;
  g_object_weak_ref(
      G_OBJECT(chooser), [](gpointer flag, GObject*) { *static_cast<bool*>(flag) = true; }, &freed);

  gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(guitest::pumpUntil([&] { return done().contains("SelectOutputDirectory"); }));
  EXPECT_EQ(done()["SelectOutputDirectory"], json({{"resolved", dir.path()}}));
  // The listing ends meanwhile; a chooser already torn down would hand its
  // rows to a file list it has freed (a critical, fatal here).
  guitest::pumpUntil([] { return false; }, 1s);
  EXPECT_FALSE(freed);
  g_object_unref(chooser);
  EXPECT_TRUE(guitest::pumpUntil([&] { return freed; }, 5s)) << "the chooser was kept";
}

TEST_F(DialogsTest, ASecondPickerWaitsForTheFirstDialogAndBothAreAnswered) {
  start("start('SelectEncryptedFile'); start('SelectOutputDirectory')");
  GtkFileChooserDialog* first = waitForDialog();
  ASSERT_NE(first, nullptr);
  // Other calls go on while a dialog is open.
  start("start('DecryptHybridZip', '/nonexistent.zip', '/nonexistent.pem', '/')");
  ASSERT_TRUE(guitest::pumpUntil([&] { return done().contains("DecryptHybridZip"); }));
  EXPECT_EQ(guitest::openFileChoosers().size(), 1u);

  // The two calls race for the dialog; whichever came first is cancelled.
  const bool folderFirst =
      gtk_file_chooser_get_action(GTK_FILE_CHOOSER(first)) == GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  const std::string firstName = folderFirst ? "SelectOutputDirectory" : "SelectEncryptedFile";
  const std::string secondName = folderFirst ? "SelectEncryptedFile" : "SelectOutputDirectory";
  gtk_dialog_response(GTK_DIALOG(first), GTK_RESPONSE_CANCEL);

  GtkFileChooserDialog* second = waitForDialog();
  ASSERT_NE(second, nullptr);
  EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(second)),
               folderFirst ? "Select Encrypted Zip File" : "Select Output Directory");
  const std::string chosen =
      folderFirst ? dir.write("package.zip", std::string_view("zip")) : dir.path();
  choose(second, chosen);

  ASSERT_TRUE(guitest::pumpUntil([&] { return done().contains(secondName); }));
  const json outcomes = done();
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

  const std::pair<const char*, std::string> picks[] = {
      {"SelectEncryptedFile", package},
      {"SelectPrivateKeyFile", keyFile},
      {"SelectOutputDirectory", folder},
  };
  for (const auto& [picker, path] : picks) {
    SCOPED_TRACE(picker);
    ASSERT_TRUE(
        driver.evaluate("window.__picked = window.__picked || {};"
                        "window.native.backend.Decryptor." +
                        std::string(picker) + "().then((p) => { __picked." + picker +
                        " = p; });"
                        "return true;"));
    GtkFileChooserDialog* dialog = waitForDialog();
    ASSERT_NE(dialog, nullptr);
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), dir.path().c_str());
    EXPECT_TRUE(guitest::pumpUntil([&] { return lists(dialog, path); }, 10s)) << "not listed";
    choose(dialog, path);
    ASSERT_TRUE(guitest::pumpUntil([&] {
      return driver.evaluate("return '" + std::string(picker) + "' in window.__picked;")
          .value_or(false);
    }));
  }
  const auto decrypted = driver.evaluate(
      "const p = window.__picked;"
      "await window.native.backend.Decryptor.DecryptHybridZip("
      "    p.SelectEncryptedFile, p.SelectPrivateKeyFile, p.SelectOutputDirectory);"
      "return 'decrypted';");
  ASSERT_TRUE(decrypted) << decrypted.error().message();
  std::ifstream written(folder + "/report.zip", std::ios::binary);
  EXPECT_EQ(common::Bytes(std::istreambuf_iterator<char>(written), {}), inner);
}

TEST_F(DialogsTest, TheCloseButtonQuitsWhileADialogHoldsTheGrab) {
  start("start('SelectEncryptedFile')");
  ASSERT_NE(waitForDialog(), nullptr);

  guitest::X11Client x11;
  x11.sendDeleteWindow(gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(driver.window()))));
  ASSERT_TRUE(guitest::pumpUntil([&] { return driver.shell().quitRequested(); }));
  driver.shell().run();

  EXPECT_TRUE(guitest::openFileChoosers().empty());
  ASSERT_TRUE(guitest::pumpUntil([&] { return done().contains("SelectEncryptedFile"); }));
  EXPECT_EQ(done()["SelectEncryptedFile"], json({{"resolved", ""}}));
}

}  // namespace
