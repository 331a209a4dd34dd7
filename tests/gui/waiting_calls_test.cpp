// Calls that wait, for the one file dialog or for a file that does not
// answer, leave the rest of the window answering: a new call is settled and
// an asset served while they still wait.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tests/gui/support/decryptor_settings.hpp"
#include "tests/gui/support/file_dialogs.hpp"
#include "tests/gui/support/shell_driver.hpp"
#include "tests/gui/support/test_page.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// What the page gets while the waiting calls still wait: a decryption of a
// package that is not there, refused at once, and a file of the page.
constexpr std::string_view kMeanwhile = R"(
  const D = window.native.backend.Decryptor;
  window.__meanwhile = {};
  D.DecryptHybridZip('/nonexistent/package.zip', '/nonexistent/key.pem', '/').then(
      (v) => { __meanwhile.call = {resolved: v}; }, (e) => { __meanwhile.call = {rejected: e}; });
  fetch('/data/text.txt').then((r) => r.text()).then(
      (t) => { __meanwhile.asset = t; }, (e) => { __meanwhile.asset = 'failed: ' + e; });
  return true;)";

const json kAnsweredMeanwhile = {
    {"call", {{"rejected", "open /nonexistent/package.zip: no such file or directory"}}},
    {"asset", std::string(guitest::kTestText)}};

class WaitingCallsTest : public ::testing::Test {
 protected:
  json evaluate(std::string_view body) {
    auto result = driver.evaluate(body);
    if (!result)
      ADD_FAILURE() << result.error().message();
    return result.value_or(json());
  }

  // Turns the loop until both are answered, or for half a minute: the bound
  // is a second, so the margin leaves a loaded machine room, and a call held
  // behind the waiting ones would not be answered at all. How long it took
  // is printed for the record, not asserted.
  json answeredMeanwhile(std::string_view whileWhat) {
    const auto asked = std::chrono::steady_clock::now();
    json found;
    guitest::pumpUntil(
        [&] {
          found = evaluate("return window.__meanwhile;");
          return found.contains("call") && found.contains("asset");
        },
        30s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - asked);
    std::printf("a call and an asset answered while %s: %lld ms\n", std::string(whileWhat).c_str(),
                static_cast<long long>(took.count()));
    return found;
  }

  testsupport::TempDir dir;
  std::unique_ptr<core::Decryptor> decryptor = core::NewDecryptor();
  guitest::ShellDriver driver{guitest::decryptorSettings(*decryptor, nullptr)};
};

TEST_F(WaitingCallsTest, PickersWaitingForTheOpenDialogHoldBackNoOtherCall) {
  evaluate(R"(
    const D = window.native.backend.Decryptor;
    window.__picked = [];
    for (let i = 0; i < 16; i++)
      D.SelectPrivateKeyFile().then((p) => __picked.push(p), (e) => __picked.push('failed: ' + e));
    return true;)");
  ASSERT_TRUE(guitest::pumpUntil([] { return !guitest::openFileDialogs().empty(); }));

  evaluate(kMeanwhile);
  EXPECT_EQ(answeredMeanwhile("sixteen pickers wait for a dialog"), kAnsweredMeanwhile);
  EXPECT_EQ(guitest::openFileDialogs().size(), 1u) << "the dialog was to stay open meanwhile";
  EXPECT_EQ(evaluate("return window.__picked.length;"), 0);

  // Each waiting picker has its turn, in order, once the one before ends.
  for (int answered = 1; answered <= 16; ++answered) {
    ASSERT_TRUE(guitest::pumpUntil([] { return guitest::openFileDialogs().size() == 1; }));
    guitest::openFileDialogs().front().cancel();
    ASSERT_TRUE(
        guitest::pumpUntil([&] { return evaluate("return window.__picked.length;") == answered; }));
  }
  EXPECT_EQ(evaluate("return window.__picked;"), json(std::vector<std::string>(16, "")));
}

// Standard output into a file the test reads as it fills: the listing that
// each decryption writes before it opens the key shows how far it has got.
class ListingFile {
 public:
  explicit ListingFile(std::string path) : path_(std::move(path)), saved_(::dup(STDOUT_FILENO)) {
    const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(file, STDOUT_FILENO);
    ::close(file);
  }
  ~ListingFile() {
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
  }
  int lines(std::string_view starting) const {
    std::ifstream in(path_);
    int count = 0;
    for (std::string line; std::getline(in, line);)
      count += line.starts_with(starting) ? 1 : 0;
    return count;
  }

 private:
  std::string path_;
  int saved_;
};

// A FIFO as the key file: its open() waits in the kernel until someone
// opens the other end, and no thread can be taken back from there.
TEST_F(WaitingCallsTest, DecryptionsBlockedOnASlowFileHoldBackNoOtherCall) {
  EVP_PKEY* key = testsupport::rsaKey(1024);
  const std::string package =
      dir.write("package.zip", testsupport::hybridZip(key, testsupport::innerArchive({"r/a"})));
  std::vector<std::string> fifos;
  for (int i = 0; i < 16; ++i) {
    fifos.push_back(dir.path() + "/key-" + std::to_string(i) + ".pem");
    ASSERT_EQ(mkfifo(fifos.back().c_str(), 0600), 0);
  }
  bool listed = false;
  {
    // Only while the listing comes: the test's own report goes there too.
    const ListingFile listing(dir.path() + "/listing.txt");
    evaluate(
        "const D = window.native.backend.Decryptor;"
        "window.__blocked = [];"
        "for (const fifo of " +
        json(fifos).dump() + ") D.DecryptHybridZip(" + json(package).dump() + ", fifo, " +
        json(dir.path()).dump() +
        ").then((v) => __blocked.push({resolved: v}), (e) => __blocked.push({rejected: e}));"
        "return true;");
    // Each has listed the package and gone on to open its key.
    listed = guitest::pumpUntil([&] { return listing.lines("f.Name: encrypted_data.bin") == 16; });
  }
  ASSERT_TRUE(listed) << "not every decryption got to its key";

  evaluate(kMeanwhile);
  EXPECT_EQ(answeredMeanwhile("sixteen decryptions wait on FIFOs"), kAnsweredMeanwhile);
  EXPECT_EQ(evaluate("return window.__blocked.length;"), 0) << "the decryptions were to wait";

  // A writer that comes and goes lets each open() return, to a key file
  // with nothing in it.
  for (const auto& fifo : fifos) {
    ASSERT_TRUE(guitest::pumpUntil([&] {
      const int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
      if (writer >= 0)
        ::close(writer);
      return writer >= 0;
    })) << fifo;
  }
  ASSERT_TRUE(
      guitest::pumpUntil([&] { return evaluate("return window.__blocked.length;") == 16; }));
  EXPECT_EQ(evaluate("return window.__blocked[0];"),
            json({{"rejected", "invalid private key format"}}));
}

}  // namespace
