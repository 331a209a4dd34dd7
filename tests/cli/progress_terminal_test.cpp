// The real velmora-decrypt with its standard error on a pseudo-terminal, a
// file or a pipe: the progress line shows only on a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>

#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"

extern char** environ;

namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Pty {
  int master = -1;
  int slave = -1;
  ~Pty() {
    if (master >= 0)
      close(master);
    if (slave >= 0)
      close(slave);
  }
};

// Runs the tool with standard output in a file and standard error on a
// pseudo-terminal (or in a file when onTerminal is false); stderr's text is
// what the terminal received, byte for byte.
Outcome runTool(const testsupport::TempDir& dir, const std::vector<std::string>& args,
                bool onTerminal) {
  const std::string outPath = dir.path() + "/stdout";
  const std::string errPath = dir.path() + "/stderr";
  Pty pty;
  if (onTerminal) {
    if (openpty(&pty.master, &pty.slave, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "openpty failed";
      return {};
    }
    // Raw, so the terminal passes the bytes on as written (no "\n" to "\r\n").
    termios mode{};
    tcgetattr(pty.slave, &mode);
    cfmakeraw(&mode);
    tcsetattr(pty.slave, TCSANOW, &mode);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  if (onTerminal) {
    posix_spawn_file_actions_adddup2(&actions, pty.slave, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
  }
  std::vector<char*> argv{const_cast<char*>(VELMORA_DECRYPT_BINARY)};
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  pid_t pid = 0;
  Outcome outcome;
  const int spawned =
      posix_spawn(&pid, VELMORA_DECRYPT_BINARY, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "posix_spawn failed";
    return {};
  }
  if (onTerminal) {
    // With the last slave closed, reading the master ends (EIO) once the
    // tool has exited and everything it wrote has been read.
    close(pty.slave);
    pty.slave = -1;
    char buffer[4096];
    for (;;) {
      const ssize_t count = read(pty.master, buffer, sizeof buffer);
      if (count > 0) {
        outcome.err.append(buffer, static_cast<std::size_t>(count));
      } else if (count < 0 && errno == EINTR) {
        continue;
      } else {
        break;
      }
    }
  }
  int status = 0;
  waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  outcome.out = readFile(outPath);
  if (!onTerminal) {
    outcome.err = readFile(errPath);
  }
  return outcome;
}

// One package with sealed data just over the size that earns a progress
// line, and one just under it, made once for all the tests here.
class ProgressTerminalTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new testsupport::TempDir;
    EVP_PKEY* rsa = testsupport::rsaKey(1024);
    key = new std::string(dir->write("key.pem", testsupport::pkcs8Pem(rsa)));
    const auto make = [rsa](const std::string& name, std::size_t size, bool tampered) {
      const common::Bytes inner =
          testsupport::writeZip({{.name = "Large/data.bin", .data = common::Bytes(size)}});
      testsupport::SealedParts parts = testsupport::seal(rsa, inner);
      if (tampered) {
        parts.sealedData.back() ^= 1;  // the tag: found only at the end
      }
      return new std::string(
          dir->write(name, testsupport::writeZip(testsupport::packageEntries(parts))));
    };
    large = make("large.zip", 65 << 20, false);
    small = make("small.zip", 63 << 20, false);
    tampered = make("tampered.zip", 65 << 20, true);
  }
  static void TearDownTestSuite() {
    delete large;
    delete small;
    delete tampered;
    delete key;
    delete dir;
  }
  void SetUp() override {
    out = dir->path() + "/out";
    mkdir(out.c_str(), 0755);
  }
  void TearDown() override {
    std::remove((out + "/Large.zip").c_str());
    rmdir(out.c_str());
  }

  static inline testsupport::TempDir* dir = nullptr;
  static inline std::string* key = nullptr;
  static inline std::string* large = nullptr;
  static inline std::string* small = nullptr;
  static inline std::string* tampered = nullptr;
  std::string out;
  const std::string listing = "f.Name: encrypted_key.bin\nf.Name: encrypted_data.bin\n";
};

TEST_F(ProgressTerminalTest, LineShowsOnATerminalAndIsClearedBeforeTheLastLine) {
  const Outcome run = runTool(*dir, {*large, *key, out}, true);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, listing);
  const std::string wrote = "velmora-decrypt: wrote " + out + "/Large.zip\n";
  EXPECT_TRUE(run.err.starts_with("\r\x1b[Kdecrypting ")) << run.err;
  EXPECT_NE(run.err.find(" of 65.0 MiB, "), std::string::npos) << run.err;
  // Erased, then the last line alone on a clean line.
  EXPECT_TRUE(run.err.ends_with("\r\x1b[K" + wrote)) << run.err;
}

TEST_F(ProgressTerminalTest, NoLineWithoutATerminalOrWithQuietOrForSmallData) {
  const std::string wrote = "velmora-decrypt: wrote " + out + "/Large.zip\n";
  const Outcome toFile = runTool(*dir, {*large, *key, out}, false);
  EXPECT_EQ(toFile.status, 0) << toFile.err;
  EXPECT_EQ(toFile.out, listing);
  EXPECT_EQ(toFile.err, wrote);

  for (const char* quiet : {"-q", "--quiet"}) {
    const Outcome quieted = runTool(*dir, {quiet, *large, *key, out}, true);
    EXPECT_EQ(quieted.status, 0) << quieted.err;
    EXPECT_EQ(quieted.out, listing);
    EXPECT_EQ(quieted.err, "") << quiet;
  }

  const Outcome smallRun = runTool(*dir, {*small, *key, out}, true);
  EXPECT_EQ(smallRun.status, 0) << smallRun.err;
  EXPECT_EQ(smallRun.err, wrote);
}

TEST_F(ProgressTerminalTest, ClearedBeforeTheFailureLine) {
  const Outcome run = runTool(*dir, {*tampered, *key, out}, true);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("\r\x1b[Kdecrypting ")) << run.err;
  const std::size_t erased = run.err.rfind("\r\x1b[K");
  ASSERT_NE(erased, std::string::npos);
  EXPECT_TRUE(run.err.substr(erased + 4).starts_with("velmora-decrypt: ")) << run.err;
  EXPECT_FALSE(run.err.substr(erased).contains("decrypting")) << run.err;
}

}  // namespace
