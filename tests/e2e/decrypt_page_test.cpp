// The whole job from the window: the real page in the real shell, the real
// Decryptor behind the bridge, dialogs answered with real fixture files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/e2e/page_session.hpp"
#include "tests/gui/support/png_image.hpp"
#include "tests/support/captured_fd.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"

namespace {

namespace fs = std::filesystem;
using e2e::Picker;
using nlohmann::json;

common::Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return common::Bytes(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The success line's green, oklch(62.7% .194 149.214), is the only colour
// of the page with green well above red and blue.
bool showsSuccessGreen(const std::string& png) {
  const auto picture = guitest::readPng(png);
  if (!picture)
    return false;
  for (int y = 0; y < picture->height; ++y) {
    for (int x = 0; x < picture->width; ++x) {
      const auto [red, green, blue] = picture->pixel(x, y);
      if (green > 120 && red < 80 && blue < 110)
        return true;
    }
  }
  return false;
}

// At the window's start size the page is taller than the view and the line
// lies under its bottom edge: the page scrolls just far enough to show it.
void expectBroughtIntoView(e2e::PageSession& page, std::string_view line) {
  const json placed = page.placement(line);
  EXPECT_EQ(placed["viewWidth"], 1024) << "not the start size: " << placed;
  EXPECT_GT(placed["pageHeight"].get<double>(), placed["viewHeight"].get<double>()) << placed;
  EXPECT_TRUE(placed["belowTheFoldUnscrolled"].get<bool>()) << placed;
  EXPECT_TRUE(placed["inView"].get<bool>()) << "the line is not in the view: " << placed;
  // The least scroll leaves the line at the bottom edge, not at the top.
  EXPECT_GT(placed["top"].get<double>(), placed["viewHeight"].get<double>() / 2) << placed;
}

// Names short enough for the paths to show whole on the buttons (and in
// the screenshot) at the window's start width.
class DecryptPage : public ::testing::Test {
 protected:
  void SetUp() override {
    keyPath = dir.write("private-key.pem", testsupport::pkcs8Pem(key));
    outputFolder = dir.path() + "/decrypted";
    fs::create_directory(outputFolder);
  }

  EVP_PKEY* key = testsupport::rsaKey(2048);
  testsupport::TempDir dir;
  std::string keyPath;
  std::string outputFolder;
  e2e::PageSession page;
};

TEST_F(DecryptPage, DecryptsTheChosenPackageIntoTheChosenFolder) {
  const common::Bytes inner =
      testsupport::innerArchive({"quarterly-report/summary.txt", "quarterly-report/data.csv"});
  const std::string packagePath = dir.write("package.zip", testsupport::hybridZip(key, inner));

  page.choose(Picker::Package, packagePath);
  page.choose(Picker::Key, keyPath);
  page.choose(Picker::Folder, outputFolder);
  std::string listed;
  {
    testsupport::CapturedFd output(STDOUT_FILENO);
    page.pressDecrypt();
    listed = output.text();
  }

  EXPECT_EQ(page.text(".success-message"), "Decryption complete!");
  EXPECT_EQ(page.text(".error-message"), std::nullopt);
  expectBroughtIntoView(page, ".success-message");
  EXPECT_EQ(namesIn(outputFolder), std::vector<std::string>{"quarterly-report.zip"});
  EXPECT_EQ(readFile(fs::path(outputFolder) / "quarterly-report.zip"), inner);
  EXPECT_EQ(listed, "f.Name: encrypted_key.bin\nf.Name: encrypted_data.bin\n");

  const auto calls = page.dialogs().calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].options.title, "Select Encrypted Zip File");
  EXPECT_EQ(calls[1].options.title, "Select Private Key File");
  EXPECT_EQ(calls[2].options.title, "Select Output Directory");
  EXPECT_EQ(calls[2].kind, guitest::DialogCall::Kind::Directory);

  // A picture for a person to look at, kept in the build folder and, when
  // VELMORA_SCREENSHOT names a path, there too (the README's picture). The
  // web process paints the scrolled page a little later, so the picture is
  // retaken until it shows the line.
  const std::string shot = VELMORA_E2E_OUTPUT_DIR "/decrypted-window.png";
  ASSERT_TRUE(guitest::pumpUntil([&] {
    return page.driver().screenshot(shot) && showsSuccessGreen(shot);
  })) << "no picture with the success line in "
      << shot;
  if (const char* keep = std::getenv("VELMORA_SCREENSHOT"))
    fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);
}

TEST_F(DecryptPage, PackageWithoutTheTwoEntriesFailsAndWritesNothing) {
  const std::string text = "not what a package holds";
  const std::string packagePath = dir.write(
      "plain.zip", testsupport::writeZip(
                       {{.name = "readme.txt", .data = common::Bytes(text.begin(), text.end())}}));

  page.choose(Picker::Package, packagePath);
  page.choose(Picker::Key, keyPath);
  page.choose(Picker::Folder, outputFolder);
  page.pressDecrypt();

  EXPECT_EQ(page.text(".error-message"), "Decryption failed: missing encrypted files");
  EXPECT_EQ(page.text(".success-message"), std::nullopt);
  expectBroughtIntoView(page, ".error-message");
  EXPECT_TRUE(fs::is_empty(outputFolder));
}

// Names from older archivers are CP437 or Latin-1, not UTF-8, and an error
// text names them: too long to be made here, the failure still shows as one,
// its bytes that are no character as \xNN.
TEST_F(DecryptPage, AFailureWhoseTextIsNotUtf8ShowsAsAFailure) {
  const std::string folder =
      "Pr\x81"
      "fung-" +
      std::string(250, '\xe4');
  const std::string packagePath =
      dir.write("package.zip",
                testsupport::hybridZip(key, testsupport::innerArchive({folder + "/data.txt"})));

  page.choose(Picker::Package, packagePath);
  page.choose(Picker::Key, keyPath);
  page.choose(Picker::Folder, outputFolder);
  page.pressDecrypt();

  std::string shownFolder = "Pr\\x81fung-";
  for (int i = 0; i < 250; ++i)
    shownFolder += "\\xe4";
  EXPECT_EQ(page.text(".error-message"),
            "Decryption failed: failed to write decrypted zip file: open " + outputFolder + "/" +
                shownFolder + ".zip: file name too long");
  EXPECT_EQ(page.text(".success-message"), std::nullopt);
  EXPECT_TRUE(fs::is_empty(outputFolder));
}

TEST_F(DecryptPage, DecryptWithAnInputMissingPromptsAndMakesNoCall) {
  const std::string packagePath = dir.write(
      "package.zip", testsupport::hybridZip(key, testsupport::innerArchive({"report/a.txt"})));
  constexpr const char* kPrompt = "Please select all required files and folder.";
  std::optional<std::string> withNothing;
  std::optional<std::string> withoutFolder;
  std::optional<std::string> success;
  std::string listed;
  {
    // A call that reached the Decryptor would list the package's entries.
    testsupport::CapturedFd output(STDOUT_FILENO);
    page.pressDecrypt();
    withNothing = page.text(".error-message");
    page.choose(Picker::Package, packagePath);
    page.choose(Picker::Key, keyPath);
    page.pressDecrypt();
    withoutFolder = page.text(".error-message");
    success = page.text(".success-message");
    listed = output.text();
  }
  EXPECT_EQ(withNothing, kPrompt);
  EXPECT_EQ(withoutFolder, kPrompt);
  EXPECT_EQ(success, std::nullopt);
  EXPECT_EQ(listed.find("f.Name:"), std::string::npos) << listed;
  EXPECT_EQ(namesIn(dir.path()),
            (std::vector<std::string>{"decrypted", "package.zip", "private-key.pem"}))
      << "nothing written next to the inputs";
  EXPECT_TRUE(fs::is_empty(outputFolder));
  const json buttons = page.run(
      "return [...document.querySelectorAll('.picker-button')].map((b) => b.textContent.trim());");
  EXPECT_EQ(buttons, json({packagePath, keyPath, "Choose Folder"}));
}

}  // namespace
