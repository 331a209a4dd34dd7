// The window with the platform's own dialogs, and picker calls started from
// its page without waiting on them: their outcomes collect in the page, by
// the call's name.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "decryptor/decryptor.hpp"
#include "tests/gui/support/decryptor_settings.hpp"
#include "tests/gui/support/file_dialogs.hpp"
#include "tests/gui/support/shell_driver.hpp"
#include "tests/support/keys.hpp"

namespace guitest {

class PickerCallsTest : public ::testing::Test {
 protected:
  // Runs `calls`, script such as "start('SelectPrivateKeyFile')".
  void start(std::string_view calls) {
    ASSERT_TRUE(driver.evaluate(std::string(kStart) + std::string(calls) + "; return true;"));
  }
  // {name: {resolved: value}} or {name: {rejected: error}} for each call
  // that has settled.
  nlohmann::json done() {
    return driver.evaluate("return window.__done;").value_or(nlohmann::json());
  }

  // The one open dialog, once shown.
  std::optional<FileDialog> waitForDialog() {
    if (!pumpUntil([] { return !openFileDialogs().empty(); }))
      return std::nullopt;
    const auto open = openFileDialogs();
    EXPECT_EQ(open.size(), 1u) << "dialogs must come one at a time";
    return open.front();
  }

  // With the test's folder as the current one, picks `key` in the key
  // file's dialog, then the folder in the output folder's, each once its
  // dialog shows and `look` has seen it; both picks then resolve.
  void pickKeyAndFolder(
      const std::string& key, const std::function<void(FileDialog&)>& look = [](FileDialog&) {}) {
    const std::filesystem::path startedIn = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    for (const char* picker : {"SelectPrivateKeyFile", "SelectOutputDirectory"}) {
      SCOPED_TRACE(picker);
      start("start('" + std::string(picker) + "')");
      auto dialog = waitForDialog();
      ASSERT_TRUE(dialog);
      look(*dialog);
      ASSERT_TRUE(
          dialog->choose(std::string(picker) == "SelectOutputDirectory" ? dir.path() : key));
      ASSERT_TRUE(pumpUntil([&] { return done().contains(picker); }));
    }
    std::filesystem::current_path(startedIn);
    EXPECT_EQ(done()["SelectPrivateKeyFile"], nlohmann::json({{"resolved", key}}));
    EXPECT_EQ(done()["SelectOutputDirectory"], nlohmann::json({{"resolved", dir.path()}}));
  }

  std::unique_ptr<core::Decryptor> decryptor = core::NewDecryptor();
  ShellDriver driver{decryptorSettings(*decryptor, nullptr)};
  testsupport::TempDir dir;

 private:
  static constexpr std::string_view kStart =
      "const D = window.native.backend.Decryptor;"
      "window.__done = window.__done || {};"
      "const start = (name, ...args) => D[name](...args).then("
      "  (v) => { __done[name] = {resolved: v}; }, (e) => { __done[name] = {rejected: e}; });";
};

}  // namespace guitest
