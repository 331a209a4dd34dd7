// velmora-keygen --passphrase on a terminal of its own: the prompts, no
// echo of what is typed, a slip asked again, and a key that opens with that
// passphrase only; and -y asking for a protected key's passphrase.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "common/unique_handle.hpp"
#include "tests/support/files.hpp"
#include "tests/support/keys.hpp"

namespace {

struct Session {
  int status = -1;
  std::string terminal;  // all the terminal showed
};

// Runs velmora-keygen with a new pseudo-terminal as its controlling
// terminal (and as its standard streams), typing each answer after the
// prompt that asks for it.
Session typeAnswers(const std::vector<std::string>& args, const std::vector<std::string>& answers) {
  std::vector<char*> argv{const_cast<char*>(VELMORA_KEYGEN_BINARY)};
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  Session session;
  if (pid < 0) {
    return session;
  }
  std::size_t answered = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    pollfd ready{.fd = master, .events = POLLIN, .revents = 0};
    if (std::chrono::steady_clock::now() > deadline || poll(&ready, 1, 100) < 0) {
      break;
    }
    if (ready.revents != 0) {
      char buffer[1024];
      const ssize_t got = read(master, buffer, sizeof buffer);
      if (got <= 0) {
        break;  // the program has closed the terminal
      }
      session.terminal.append(buffer, static_cast<std::size_t>(got));
    }
    // One answer per prompt shown so far.
    std::size_t prompts = 0;
    for (const char* prompt : {"Passphrase for ", "The same passphrase again: "}) {
      for (std::size_t at = 0; (at = session.terminal.find(prompt, at)) != std::string::npos;
           ++at) {
        ++prompts;
      }
    }
    if (answered < answers.size() && answered < prompts) {
      const std::string line = answers[answered++] + "\n";
      EXPECT_EQ(write(master, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  close(master);
  session.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return session;
}

bool opensWith(const std::string& pem, const char* passphrase) {
  common::UniqueHandle<BIO, BIO_free_all> bio(
      BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  common::UniqueHandle<EVP_PKEY, EVP_PKEY_free> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, const_cast<char*>(passphrase)));
  ERR_clear_error();
  return key != nullptr;
}

TEST(KeygenPassphrase, KeyOpensWithThePassphraseTypedTwice) {
  testsupport::TempDir dir;
  const std::string keyFile = dir.path() + "/key.pem";
  const Session session =
      typeAnswers({"--passphrase", "-b", "2048", "-o", keyFile}, {"s3cret words", "s3cret words"});
  ASSERT_EQ(session.status, 0) << session.terminal;
  EXPECT_TRUE(session.terminal.starts_with(
      "Passphrase for the new key: \r\nThe same passphrase again: \r\n-----BEGIN PUBLIC KEY-----"))
      << session.terminal;
  EXPECT_EQ(session.terminal.find("s3cret"), std::string::npos) << "the passphrase was echoed";

  const std::string pem = testsupport::readFile(keyFile);
  EXPECT_TRUE(pem.starts_with("-----BEGIN ENCRYPTED PRIVATE KEY-----\n"));
  EXPECT_TRUE(opensWith(pem, "s3cret words"));
  EXPECT_FALSE(opensWith(pem, "s3cret word"));
}

// An empty answer or a second entry that differs is asked again, up to
// three times in all, as passwd does; then the run fails with no key file.
TEST(KeygenPassphrase, AsksAgainAfterASlip) {
  testsupport::TempDir dir;
  const std::string keyFile = dir.path() + "/key.pem";
  struct Case {
    std::vector<std::string> answers;
    int status;
    std::string shownLast;       // the end of what the terminal showed
    const char* keptPassphrase;  // the key file's; nothing: no key file
  };
  const std::string differ = "velmora-keygen: passphrases do not match; try again\r\n";
  const std::string empty = "velmora-keygen: empty passphrase; try again\r\n";
  const std::string publicKeyEnd = "-----END PUBLIC KEY-----\r\n";
  const Case cases[] = {
      {{"one", "two", "three", "three"}, 0, differ, "three"},
      {{"", "four", "four"}, 0, empty, "four"},
      {{"a", "b", "c", "d", "e", "f"},
       1,
       differ + "Passphrase for the new key: \r\nThe same passphrase again: \r\n"
                "velmora-keygen: passphrases do not match\r\n",
       nullptr},
      {{"", "", ""},
       1,
       empty + "Passphrase for the new key: \r\nvelmora-keygen: empty passphrase\r\n",
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.answers));
    std::filesystem::remove(keyFile);
    const Session session = typeAnswers({"--passphrase", "-b", "2048", "-o", keyFile}, c.answers);
    EXPECT_EQ(session.status, c.status) << session.terminal;
    if (c.keptPassphrase == nullptr) {
      EXPECT_TRUE(session.terminal.ends_with(c.shownLast)) << session.terminal;
      EXPECT_FALSE(std::filesystem::exists(keyFile));
      continue;
    }
    EXPECT_NE(session.terminal.find(c.shownLast + "Passphrase for the new key: "),
              std::string::npos)
        << session.terminal;
    EXPECT_NE(session.terminal.find(publicKeyEnd + "velmora-keygen: SHA256 fingerprint "),
              std::string::npos)
        << session.terminal;
    EXPECT_TRUE(opensWith(testsupport::readFile(keyFile), c.keptPassphrase));
  }
}

// -y on a key made with --passphrase asks for its passphrase.
TEST(KeygenPassphrase, PublicHalfOfAProtectedKey) {
  testsupport::TempDir dir;
  const std::string keyFile = dir.path() + "/key.pem";
  const Session made =
      typeAnswers({"--passphrase", "-b", "2048", "-o", keyFile}, {"s3cret", "s3cret"});
  ASSERT_EQ(made.status, 0) << made.terminal;
  const std::size_t publicKey = made.terminal.find("-----BEGIN PUBLIC KEY-----");
  ASSERT_NE(publicKey, std::string::npos);
  const std::string prompt = "Passphrase for " + keyFile + ": \r\n";
  const Session shown = typeAnswers({"-y", keyFile}, {"s3cret"});
  EXPECT_EQ(shown.status, 0);
  EXPECT_EQ(shown.terminal, prompt + made.terminal.substr(publicKey));
  const Session wrong = typeAnswers({"-y", keyFile}, {"s3cret!"});
  EXPECT_EQ(wrong.status, 1);
  EXPECT_EQ(wrong.terminal, prompt + "velmora-keygen: wrong passphrase for the private key\r\n");
}

}  // namespace
