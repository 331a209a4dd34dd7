// The tessmark-velmora binary with the platform's real file dialogs, used
// from the keyboard alone: Tab to a button, Space to press it, the path typed
// into the dialog as its keys take it (dialog_answer.hpp).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "tests/e2e/dialog_answer.hpp"
#include "tests/e2e/key_typing.hpp"
#include "tests/gui/support/child_process.hpp"
#include "tests/gui/support/x11_client.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kTitle = "Tessmark Velmora";

template <typename Condition>
bool waitUntil(Condition done, std::chrono::seconds timeout = 60s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end)
      return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

common::Bytes readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return common::Bytes(std::istreambuf_iterator<char>(in), {});
}

class KeyboardTest : public ::testing::Test {
 protected:
  void answerDialog(const std::string& title, const std::string& path) {
    ASSERT_TRUE(e2e::answerFileDialog(x11, typer, title, path))
        << "the dialog \"" << title << "\" did not take " << path;
  }

  // Picks the package, the key and the output folder through their dialogs
  // (the page's first three buttons, in order), then presses Decrypt.
  void chooseAndDecrypt(const std::string& packagePath, const std::string& keyPath,
                        const std::string& output) {
    const auto window = x11.waitForWindow(kTitle);
    ASSERT_TRUE(window) << app.standardError();

    // Until the page has loaded, Tab and Space reach no button: try again
    // until the first picker's dialog opens.
    ASSERT_TRUE(waitUntil([&] {
      x11.pressKeys(*window, "Tab");
      x11.pressKeys(*window, "space");
      return x11.waitForWindow("Select Encrypted Zip File", 1s).has_value();
    })) << "the first Tab did not lead to the package picker";
    answerDialog("Select Encrypted Zip File", packagePath);

    x11.pressKeys(*window, "Tab");
    x11.pressKeys(*window, "space");
    answerDialog("Select Private Key File", keyPath);

    x11.pressKeys(*window, "Tab");
    x11.pressKeys(*window, "space");
    answerDialog("Select Output Directory", output);

    x11.pressKeys(*window, "Tab");
    x11.pressKeys(*window, "space");
  }

  testsupport::TempDir dir;
  guitest::ChildProcess app{VELMORA_APP_BINARY, dir.path()};
  guitest::X11Client x11;
  e2e::KeyTyper typer;
};

TEST_F(KeyboardTest, ChoosesEverythingAndDecryptsFromTheKeyboard) {
  EVP_PKEY* key = testsupport::rsaKey(2048);
  const common::Bytes inner = testsupport::innerArchive({"field-data/readings.csv"});
  const std::string packagePath = dir.write("package.zip", testsupport::hybridZip(key, inner));
  const std::string keyPath = dir.write("private-key.pem", testsupport::pkcs8Pem(key));
  const fs::path output = fs::path(dir.path()) / "output";
  fs::create_directory(output);

  chooseAndDecrypt(packagePath, keyPath, output.string());
  const fs::path written = output / "field-data.zip";
  EXPECT_TRUE(waitUntil([&] { return readFile(written) == inner; }))
      << "no field-data.zip with the inner archive\n"
      << app.standardOutput() << app.standardError();

  app.signal(SIGTERM);
  EXPECT_EQ(app.wait(), 0) << app.standardError();
  EXPECT_EQ(app.standardError().find("CRITICAL"), std::string::npos) << app.standardError();
}

// The key picked is a FIFO that nobody writes to: the decryption lists the
// package and then waits in open() for good, a call no quit can interrupt.
class StuckDecryptionTest : public KeyboardTest {
 protected:
  void SetUp() override {
    EVP_PKEY* key = testsupport::rsaKey(2048);
    const std::string packagePath = dir.write(
        "package.zip", testsupport::hybridZip(key, testsupport::innerArchive({"data/a.txt"})));
    const std::string keyPath = dir.path() + "/private-key.pem";
    ASSERT_EQ(mkfifo(keyPath.c_str(), 0600), 0);
    fs::create_directory(output);
    ASSERT_NO_FATAL_FAILURE(chooseAndDecrypt(packagePath, keyPath, output.string()));
    // The key is opened right after the listing's last line.
    ASSERT_TRUE(waitUntil([&] {
      return app.standardOutput().find("f.Name: encrypted_data.bin\n") != std::string::npos;
    })) << app.standardOutput()
        << app.standardError();
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(app.running());
  }

  // Waits for the exit and returns the status, with how long it took.
  std::pair<std::optional<int>, std::chrono::milliseconds> timedWait() {
    const auto start = std::chrono::steady_clock::now();
    const auto status = app.wait(20s);
    return {status, std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)};
  }

  const fs::path output = fs::path(dir.path()) / "output";
};

enum class QuitBy { Terminate, CtrlQ };

class QuitDuringStuckDecryptionTest : public StuckDecryptionTest,
                                      public ::testing::WithParamInterface<QuitBy> {};

// The stuck call would hold the process for ever; how soon it ends (about
// the shell's two-second grace) is printed for the record, not asserted, so
// a loaded machine cannot fail the test.
TEST_P(QuitDuringStuckDecryptionTest, EndsTheProcessWithStatusZero) {
  if (GetParam() == QuitBy::Terminate)
    app.signal(SIGTERM);
  else
    x11.pressKeys(*x11.waitForWindow(kTitle), "ctrl+q");
  const auto [status, took] = timedWait();
  std::printf("quit to exit with a call stuck in open(): %lld ms\n",
              static_cast<long long>(took.count()));
  EXPECT_EQ(status, 0) << app.standardError();
  EXPECT_TRUE(fs::is_empty(output));
}

INSTANTIATE_TEST_SUITE_P(Ways, QuitDuringStuckDecryptionTest,
                         ::testing::Values(QuitBy::Terminate, QuitBy::CtrlQ),
                         [](const ::testing::TestParamInfo<QuitBy>& row) {
                           return row.param == QuitBy::Terminate ? "Sigterm" : "CtrlQ";
                         });

struct SecondSignal {
  int number;
  int status;
};

class SecondSignalTest : public StuckDecryptionTest,
                         public ::testing::WithParamInterface<SecondSignal> {};

TEST_P(SecondSignalTest, EndsTheProcessAtOnceWithTheSignalsStatus) {
  app.signal(GetParam().number);
  ASSERT_TRUE(waitUntil([&] {
    return app.standardError().find("Ctrl+C detected. Shutting down...") != std::string::npos;
  })) << app.standardError();
  app.signal(GetParam().number);
  const auto [status, took] = timedWait();
  std::printf("second signal to exit: %lld ms\n", static_cast<long long>(took.count()));
  EXPECT_EQ(status, GetParam().status) << app.standardError();
  EXPECT_TRUE(fs::is_empty(output));
}

INSTANTIATE_TEST_SUITE_P(Signals, SecondSignalTest,
                         ::testing::Values(SecondSignal{SIGTERM, 143}, SecondSignal{SIGINT, 130}),
                         [](const ::testing::TestParamInfo<SecondSignal>& row) {
                           return row.param.number == SIGTERM ? "Sigterm" : "Sigint";
                         });

// Started with the output folder behaving as one on a file system without
// unnamed files (FUSE, NFS, vfat), so the decryption writes a named
// temporary file there, and with `signal` sent to the window at the first
// write into it, a write that then never returns, as on a hung file system.
class WriteSignalEnvironment {
 protected:
  explicit WriteSignalEnvironment(int signal) {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    if (sanitizer != nullptr)
      sanitizerOptions_ = sanitizer;
    setenv("LD_PRELOAD", VELMORA_PENDING_WRITE_SIGNAL, 1);
    // The preloaded library comes before the sanitizer's runtime.
    setenv("ASAN_OPTIONS", (sanitizerOptions_.value_or("") + ":verify_asan_link_order=0").c_str(),
           1);
    setenv("VELMORA_TEST_SIGNAL", std::to_string(signal).c_str(), 1);
  }
  // Once the window is started: what the test starts besides runs as usual.
  void restoreEnvironment() {
    unsetenv("LD_PRELOAD");
    unsetenv("VELMORA_TEST_SIGNAL");
    if (sanitizerOptions_)
      setenv("ASAN_OPTIONS", sanitizerOptions_->c_str(), 1);
    else
      unsetenv("ASAN_OPTIONS");
  }

 private:
  std::optional<std::string> sanitizerOptions_;
};

struct SignalAtWrite {
  const char* name;
  int number;
  bool twice;  // a second one once the notice is out
  int status;
};

class SignalDuringNamedWriteTest : private WriteSignalEnvironment,
                                   public KeyboardTest,
                                   public ::testing::WithParamInterface<SignalAtWrite> {
 protected:
  SignalDuringNamedWriteTest() : WriteSignalEnvironment(GetParam().number) {}
  void SetUp() override { restoreEnvironment(); }
};

// Whichever way the window then ends (the grace running out on the stuck
// write, or a second signal), the temporary file goes first.
TEST_P(SignalDuringNamedWriteTest, LeavesNoTemporaryFileBehind) {
  EVP_PKEY* key = testsupport::rsaKey(2048);
  const std::string packagePath = dir.write(
      "package.zip", testsupport::hybridZip(key, testsupport::innerArchive({"data/a.txt"})));
  const std::string keyPath = dir.write("private-key.pem", testsupport::pkcs8Pem(key));
  const fs::path output = fs::path(dir.path()) / "output";
  fs::create_directory(output);
  ASSERT_NO_FATAL_FAILURE(chooseAndDecrypt(packagePath, keyPath, output.string()));

  ASSERT_TRUE(waitUntil([&] {
    return app.standardError().find("Ctrl+C detected. Shutting down...") != std::string::npos ||
           !app.running();
  })) << app.standardError();
  const auto start = std::chrono::steady_clock::now();
  if (GetParam().twice)
    app.signal(GetParam().number);
  const auto status = app.wait(20s);
  std::printf("signal at the write to exit: %lld ms\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now() - start)
                                         .count()));
  EXPECT_EQ(status, GetParam().status) << app.standardError();
  EXPECT_NE(app.standardError().find("Ctrl+C detected. Shutting down..."), std::string::npos)
      << app.standardError();
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(output))
    left.push_back(entry.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.front();
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringNamedWriteTest,
                         ::testing::Values(SignalAtWrite{"Sighup", SIGHUP, false, 0},
                                           SignalAtWrite{"Sigterm", SIGTERM, false, 0},
                                           SignalAtWrite{"SighupTwice", SIGHUP, true, 129},
                                           SignalAtWrite{"SigtermTwice", SIGTERM, true, 143}),
                         [](const ::testing::TestParamInfo<SignalAtWrite>& row) {
                           return std::string(row.param.name);
                         });

}  // namespace
