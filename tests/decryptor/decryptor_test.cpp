#include "decryptor/bound_methods.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <stop_token>

#include "core/decrypt.hpp"
#include "tests/support/captured_fd.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"

namespace {

using nlohmann::json;

enum class Kind { File, Directory };

// Answers each dialog with the next scripted result and records what it was
// asked to show.
class ScriptedDialogs : public shell::DialogFacility {
 public:
  explicit ScriptedDialogs(common::Result<std::string> answer) : answer_(std::move(answer)) {}

  void openFile(const shell::DialogOptions& options, shell::Answer<std::string> answer) override {
    answer(record(Kind::File, options));
  }
  void openDirectory(const shell::DialogOptions& options,
                     shell::Answer<std::string> answer) override {
    answer(record(Kind::Directory, options));
  }

  std::vector<std::pair<Kind, shell::DialogOptions>> shown;

 private:
  common::Result<std::string> record(Kind kind, const shell::DialogOptions& options) {
    std::lock_guard lock(mutex_);
    shown.emplace_back(kind, options);
    return answer_;
  }
  std::mutex mutex_;
  common::Result<std::string> answer_;
};

using Picker = void (core::Decryptor::*)(shell::Answer<std::string>);

// What a picker answers: at once, with these dialogs.
common::Result<std::string> pick(core::Decryptor& decryptor, Picker picker) {
  std::optional<common::Result<std::string>> answered;
  (decryptor.*picker)([&](common::Result<std::string> result) { answered = std::move(result); });
  if (!answered)
    ADD_FAILURE() << "the picker did not answer";
  return answered.value_or(std::string());
}

// An operation that returns its result answers before the call returns.
shell::CallOutcome callNow(const shell::Bridge& bridge, std::string_view name,
                           const nlohmann::json& args) {
  std::optional<shell::CallOutcome> outcome;
  bridge.call(name, args, [&](shell::CallOutcome given) { outcome = std::move(given); });
  if (!outcome)
    ADD_FAILURE() << name << " did not answer at once";
  return outcome.value_or(shell::CallOutcome{});
}

struct PickerCase {
  const char* name;
  Picker picker;
  Kind kind;
  const char* title;
  std::vector<shell::FileFilter> filters;
};

const std::vector<PickerCase>& pickers() {
  static const std::vector<PickerCase> cases = {
      {"SelectPrivateKeyFile",
       &core::Decryptor::SelectPrivateKeyFile,
       Kind::File,
       "Select Private Key File",
       {{"PEM Files", "*.pem"}}},
      {"SelectEncryptedFile",
       &core::Decryptor::SelectEncryptedFile,
       Kind::File,
       "Select Encrypted Zip File",
       {{"Encrypted Zip", "*.zip"}}},
      {"SelectOutputDirectory",
       &core::Decryptor::SelectOutputDirectory,
       Kind::Directory,
       "Select Output Directory",
       {}},
  };
  return cases;
}

// A Decryptor past its startup hook, with the hook's line kept out of the
// test's output.
std::unique_ptr<core::Decryptor> readyDecryptor(std::shared_ptr<ScriptedDialogs> dialogs) {
  auto decryptor = core::NewDecryptor();
  testsupport::CapturedFd out(STDOUT_FILENO);
  decryptor->OnStartup(std::make_shared<const shell::Context>(std::move(dialogs)));
  return decryptor;
}

TEST(DecryptorTest, PickersAskForExactlyTheirDialog) {
  for (const auto& c : pickers()) {
    SCOPED_TRACE(c.name);
    auto dialogs = std::make_shared<ScriptedDialogs>(std::string("/home/u/chosen"));
    auto decryptor = readyDecryptor(dialogs);
    auto path = pick(*decryptor, c.picker);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, "/home/u/chosen");
    ASSERT_EQ(dialogs->shown.size(), 1u);
    const auto& [kind, options] = dialogs->shown.front();
    EXPECT_EQ(kind, c.kind);
    EXPECT_EQ(options.title, c.title);
    ASSERT_EQ(options.filters.size(), c.filters.size());
    for (std::size_t i = 0; i < c.filters.size(); ++i) {
      EXPECT_EQ(options.filters[i].displayName, c.filters[i].displayName);
      EXPECT_EQ(options.filters[i].pattern, c.filters[i].pattern);
    }
    EXPECT_EQ(options.defaultDirectory, "");
    EXPECT_EQ(options.defaultFilename, "");
    EXPECT_FALSE(options.showHiddenFiles);
    EXPECT_FALSE(options.canCreateDirectories);
    EXPECT_FALSE(options.resolvesAliases);
    EXPECT_FALSE(options.treatPackagesAsDirectories);
  }
}

TEST(DecryptorTest, PickersPassCancelAndErrorsThrough) {
  for (const auto& c : pickers()) {
    SCOPED_TRACE(c.name);
    auto cancelled = readyDecryptor(std::make_shared<ScriptedDialogs>(std::string()));
    auto empty = pick(*cancelled, c.picker);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, "");

    auto failing = readyDecryptor(
        std::make_shared<ScriptedDialogs>(common::fail("dialog facility: no display")));
    auto failed = pick(*failing, c.picker);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "dialog facility: no display");
  }
}

TEST(DecryptorTest, PickerBeforeStartupIsAnErrorNotACrash) {
  auto decryptor = core::NewDecryptor();
  for (const auto& c : pickers()) {
    SCOPED_TRACE(c.name);
    auto path = pick(*decryptor, c.picker);
    ASSERT_FALSE(path);
    EXPECT_EQ(path.error().message(), "window is not ready");
  }
}

TEST(DecryptorTest, StartupWritesOneContextLine) {
  auto ctx =
      std::make_shared<const shell::Context>(std::make_shared<ScriptedDialogs>(std::string()));
  auto decryptor = core::NewDecryptor();
  testsupport::CapturedFd out(STDOUT_FILENO);
  decryptor->OnStartup(ctx);
  EXPECT_EQ(out.text(), "ctx: " + ctx->describe() + "\n");
  EXPECT_TRUE(ctx->describe().starts_with("shell.Context{"));
}

// A package whose inner archive is written as Report.zip, and its key, in a
// folder of their own.
struct ReportFixture {
  ReportFixture() {
    EVP_PKEY* key = testsupport::rsaKey(2048);
    package = dir.write("package.zip",
                        testsupport::hybridZip(key, testsupport::innerArchive({"Report/a.txt"})));
    keyFile = dir.write("key.pem", testsupport::pkcs8Pem(key));
  }
  testsupport::TempDir dir;
  std::string package;
  std::string keyFile;
};

TEST(DecryptorTest, DecryptionAfterTheQuitIsCancelledAndWritesNothing) {
  const ReportFixture fixture;
  std::stop_source quitting;
  auto decryptor = core::NewDecryptor();
  testsupport::CapturedFd out(STDOUT_FILENO);
  decryptor->OnStartup(std::make_shared<const shell::Context>(
      std::make_shared<ScriptedDialogs>(std::string()), quitting.get_token()));

  quitting.request_stop();
  auto cancelled =
      decryptor->DecryptHybridZip(fixture.package, fixture.keyFile, fixture.dir.path());
  out.text();
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), "decryption cancelled");
  EXPECT_FALSE(std::ifstream(fixture.dir.path() + "/Report.zip").good());
}

class BoundDecryptorTest : public ::testing::Test {
 protected:
  BoundDecryptorTest() { bridge.bindService("backend", "Decryptor", *decryptor); }
  std::unique_ptr<core::Decryptor> decryptor = core::NewDecryptor();
  shell::Bridge bridge;
};

TEST_F(BoundDecryptorTest, PublishesExactlyTheFourOperations) {
  EXPECT_EQ(bridge.names(), (std::vector<std::string>{
                                "backend.Decryptor.DecryptHybridZip",
                                "backend.Decryptor.SelectEncryptedFile",
                                "backend.Decryptor.SelectOutputDirectory",
                                "backend.Decryptor.SelectPrivateKeyFile",
                            }));
}

TEST_F(BoundDecryptorTest, WrongArgumentCountsAreRefused) {
  shell::CallOutcome decrypt =
      callNow(bridge, "backend.Decryptor.DecryptHybridZip", json::array({"a.zip", "k.pem"}));
  EXPECT_FALSE(decrypt.ok);
  EXPECT_EQ(decrypt.error,
            "error parsing arguments: received 2 arguments to method "
            "'backend.Decryptor.DecryptHybridZip', expected 3");
  shell::CallOutcome picker =
      callNow(bridge, "backend.Decryptor.SelectPrivateKeyFile", json::array({1}));
  EXPECT_EQ(picker.error,
            "error parsing arguments: received 1 arguments to method "
            "'backend.Decryptor.SelectPrivateKeyFile', expected 0");
}

TEST_F(BoundDecryptorTest, DecryptResolvesWithNullOrTheOperationsErrorText) {
  const ReportFixture fixture;
  const testsupport::TempDir& dir = fixture.dir;
  const std::string& package = fixture.package;
  const std::string& keyFile = fixture.keyFile;
  const std::string missing = dir.path() + "/missing.zip";

  testsupport::CapturedFd out(STDOUT_FILENO);
  shell::CallOutcome done = callNow(bridge, "backend.Decryptor.DecryptHybridZip",
                                    json::array({package, keyFile, dir.path()}));
  shell::CallOutcome failed = callNow(bridge, "backend.Decryptor.DecryptHybridZip",
                                      json::array({missing, keyFile, dir.path()}));
  core::DecryptOptions quiet;
  quiet.writeLine = [](std::string_view) {};
  auto direct = core::decryptHybridZip(missing, keyFile, dir.path(), quiet);
  out.text();

  ASSERT_TRUE(done.ok) << done.error;
  EXPECT_TRUE(done.value.is_null());
  std::ifstream written(dir.path() + "/Report.zip", std::ios::binary);
  EXPECT_TRUE(written.good());
  ASSERT_FALSE(direct);
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.error, direct.error().message());
}

}  // namespace
