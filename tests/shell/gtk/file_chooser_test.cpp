// GTK's file chooser as the shell uses it: what GTK itself would keep of a
// pick, and a chooser that GTK still holds when its dialog is answered.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "shell/glib/gobject_ptr.hpp"
#include "tests/gui/support/picker_calls.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class DialogsTest : public guitest::PickerCallsTest {};

// The harness points HOME and the XDG folders into a temporary folder of its
// own, and GSettings at a store in memory: what a pick leaves behind shows
// there.
TEST_F(DialogsTest, PicksLeaveNoRecord) {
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
  ASSERT_NO_FATAL_FAILURE(pickKeyAndFolder(key));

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
  auto found = waitForDialog();
  std::filesystem::current_path(startedIn);
  ASSERT_TRUE(found);
  ASSERT_TRUE(guitest::pumpUntil([&] { return found->currentFolder() == dir.path(); }));

  auto* dialog = GTK_DIALOG(found->native());
  GtkWidget* chooser = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_content_area(dialog)));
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

  gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
  ASSERT_TRUE(guitest::pumpUntil([&] { return done().contains("SelectOutputDirectory"); }));
  EXPECT_EQ(done()["SelectOutputDirectory"], json({{"resolved", dir.path()}}));
  // The listing ends meanwhile; a chooser already torn down would hand its
  // rows to a file list it has freed (a critical, fatal here).
  guitest::pumpUntil([] { return false; }, 1s);
  EXPECT_FALSE(freed);
  g_object_unref(chooser);
  EXPECT_TRUE(guitest::pumpUntil([&] { return freed; }, 5s)) << "the chooser was kept";
}

}  // namespace
