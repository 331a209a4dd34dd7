// Floods of calls from the page: they run on the shell's bounded workers,
// what cannot be taken is refused, and a quit under a flood still ends the
// process at once.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/core/shutdown.hpp"
#include "tests/gui/support/decryptor_settings.hpp"
#include "tests/gui/support/scripted_dialogs.hpp"
#include "tests/gui/support/shell_driver.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Dialogs that stay open until the test releases them all, as ones waiting
// for a person do; the calls waiting for them hold no thread meanwhile.
class HeldDialogs final : public shell::DialogFacility {
 public:
  void release() {
    std::vector<shell::Answer<std::string>> held;
    {
      std::lock_guard lock(mutex_);
      released_ = true;
      held.swap(held_);
    }
    for (auto& answer : held)
      answer(std::string("/keys/held.pem"));
  }
  int open() const { return open_.load(); }

  void openFile(const shell::DialogOptions&, shell::Answer<std::string> answer) override {
    hold(std::move(answer));
  }
  void openDirectory(const shell::DialogOptions&, shell::Answer<std::string> answer) override {
    hold(std::move(answer));
  }

 private:
  void hold(shell::Answer<std::string> answer) {
    ++open_;
    std::unique_lock lock(mutex_);
    if (!released_) {
      held_.push_back(std::move(answer));
      return;
    }
    lock.unlock();
    answer(std::string("/keys/held.pem"));
  }

  std::mutex mutex_;
  bool released_ = false;
  std::vector<shell::Answer<std::string>> held_;
  std::atomic<int> open_{0};
};

TEST(CallFloodTest, PendingPickerCallsBeyondTheBoundAreRefusedAndTheWindowGoesOn) {
  auto decryptor = core::NewDecryptor();
  auto dialogs = std::make_shared<HeldDialogs>();
  guitest::ShellDriver driver(guitest::decryptorSettings(*decryptor, dialogs));
  auto evaluate = [&](std::string_view body) {
    auto result = driver.evaluate(body);
    if (!result)
      ADD_FAILURE() << result.error().message();
    return result.value_or(json());
  };
  evaluate(R"(
    const D = window.native.backend.Decryptor;
    window.flood = { refused: 0, other: [] };
    window.settled = [];
    for (let i = 0; i < 5000; i++) {
      window.settled.push(D.SelectPrivateKeyFile().then(
          (path) => path,
          (e) => {
            if (e === 'too many calls in progress') window.flood.refused++;
            else window.flood.other.push(e);
            return null;
          }));
    }
    return null;)");
  // A thousand and forty calls wait for their dialogs, holding no thread;
  // the rest is refused at once.
  json refused;
  EXPECT_TRUE(guitest::pumpUntil(
      [&] {
        refused = evaluate("return window.flood;");
        return refused.value("refused", 0) >= 3960;
      },
      120s))
      << refused.dump();
  EXPECT_EQ(refused, json({{"refused", 3960}, {"other", json::array()}}));
  EXPECT_EQ(dialogs->open(), 1040);

  dialogs->release();
  const json answered = evaluate(R"(
    const all = await Promise.all(window.settled);
    return all.filter((path) => path === '/keys/held.pem').length;)");
  EXPECT_EQ(answered, 1040);
  EXPECT_EQ(dialogs->open(), 1040);
  EXPECT_EQ(evaluate("return await window.native.backend.Decryptor.SelectPrivateKeyFile();"),
            "/keys/held.pem");
}

// A thousand decryptions of a large package are under way or waiting when
// SIGTERM comes. The main thread only hands calls to the workers, so it
// hears the signal at once; the decryptions stop, the waiting ones end at
// their first check, and whatever is still held after the grace is left.
// How long the quit takes is printed for the record, not asserted.
TEST(CallFloodDeathTest, ASigtermUnderADecryptFloodEndsTheProcessWithinTheGrace) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child runs this test again from the start: it takes the parent's
  // folder, which the parent alone removes.
  constexpr const char* kFolder = "VELMORA_TEST_FLOOD_FOLDER";
  std::optional<testsupport::TempDir> owned;
  if (std::getenv(kFolder) == nullptr) {
    owned.emplace();
    setenv(kFolder, owned->path().c_str(), 1);
  }
  const std::string folder = std::getenv(kFolder);
  const std::string timing = folder + "/quit-ms";
  auto decryptor = core::NewDecryptor();
  EXPECT_EXIT(
      {
        EVP_PKEY* key = testsupport::rsaKey(2048);
        const std::string package = folder + "/package.zip";
        const common::Bytes sealed = testsupport::hybridZip(key, common::Bytes(64 << 20));
        std::ofstream(package, std::ios::binary)
            .write(reinterpret_cast<const char*>(sealed.data()),
                   static_cast<std::streamsize>(sealed.size()));
        const std::string keyPath = folder + "/key.pem";
        std::ofstream(keyPath) << testsupport::pkcs8Pem(key);
        const std::string output = folder;
        guitest::ShellDriver driver(
            guitest::decryptorSettings(*decryptor, std::make_shared<guitest::ScriptedDialogs>()));
        // The signal comes from outside while the calls pour in.
        std::atomic<std::chrono::steady_clock::time_point> signalled{};
        std::jthread terminal([&signalled] {
          std::this_thread::sleep_for(300ms);
          signalled = std::chrono::steady_clock::now();
          ::kill(::getpid(), SIGTERM);
        });
        (void)driver.evaluate(
            "const D = window.native.backend.Decryptor;"
            "for (let i = 0; i < 1000; i++) D.DecryptHybridZip(" +
            json(package).dump() + ", " + json(keyPath).dump() + ", " + json(output).dump() +
            ").catch(() => {});"
            "return null;");
        driver.run();
        const std::size_t abandoned = driver.shutDown();
        terminal.join();
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - signalled.load());
        std::ofstream(timing) << took.count() << " ms, " << abandoned << " abandoned\n";
        shell::endIfAbandoned(abandoned);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  std::ifstream in(timing);
  std::string line;
  std::getline(in, line);
  std::printf("SIGTERM to the end of the quit under 1000 decrypt calls: %s\n", line.c_str());
  EXPECT_FALSE(line.empty());
}

}  // namespace
