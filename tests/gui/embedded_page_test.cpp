// The application's own embedded page in the real shell: it loads, mounts,
// reaches the bridge, and can be pictured.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/gui/support/decryptor_settings.hpp"
#include "tests/gui/support/png_image.hpp"
#include "tests/gui/support/scripted_dialogs.hpp"
#include "tests/gui/support/shell_driver.hpp"
#include "tests/support/keys.hpp"

namespace {

using nlohmann::json;

// Starts the shell on the embedded assets and polls until a button exists under #app, because the
// later checks need a mounted page. It then asks for the type of the bound Decryptor object and
// takes a picture of the window, which must decode as a PNG 1024 pixels wide.
TEST(EmbeddedPage, MountsAndPicksThroughTheBridge) {
  auto decryptor = core::NewDecryptor();
  auto dialogs = std::make_shared<guitest::ScriptedDialogs>();
  guitest::ShellDriver driver(
      guitest::decryptorSettings(*decryptor, dialogs, shell::embeddedAssets()));

  // An evaluation that fails counts as "not yet", so the poll goes on instead of dereferencing an
  // empty result.
  ASSERT_TRUE(guitest::pumpUntil([&] {
    auto buttons = driver.evaluate("return document.querySelectorAll('#app button').length;");
    return buttons && buttons->get<int>() > 0;
  })) << "the page did not mount";
  const json found = driver.evaluate("return typeof window.native.backend.Decryptor;").value();
  EXPECT_EQ(found, "object");

  testsupport::TempDir dir;
  const std::string path = dir.path() + "/window.png";
  ASSERT_TRUE(driver.screenshot(path));
  const auto picture = guitest::readPng(path);
  ASSERT_TRUE(picture) << picture.error().message();
  EXPECT_EQ(picture->width, 1024);
  // Names a file to keep the picture in, replacing an earlier one.
  if (const char* keep = std::getenv("VELMORA_SCREENSHOT")) {
    std::filesystem::copy_file(path, keep, std::filesystem::copy_options::overwrite_existing);
  }
}

}  // namespace
