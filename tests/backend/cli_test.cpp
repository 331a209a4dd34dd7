// The command-line tool, run as a real process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "tests/support/files.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"

extern char** environ;

namespace {

using testsupport::readFile;
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Where the tool's standard output and standard error go.
enum class Streams {
  files,       // two files, read back after the run
  closedPipe,  // output into a pipe nobody reads any more (`| head -1`); errors to a file
  terminal,    // both to one pseudo-terminal, read back from its other side
};

int statusOf(int waitStatus) {
  return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : 128 + WTERMSIG(waitStatus);
}

// A started tool; its outcome once it has ended.
struct Started {
  pid_t pid = -1;
  std::string outPath;
  std::string errPath;
  int terminal = -1;  // the pseudo-terminal's reading side
};

Started startTool(const testsupport::TempDir& dir, const std::vector<std::string>& args,
                  Streams streams = Streams::files) {
  Started started{.outPath = dir.path() + "/stdout", .errPath = dir.path() + "/stderr"};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, started.outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, started.errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int pipeEnds[2] = {-1, -1};
  int slave = -1;
  if (streams == Streams::closedPipe && pipe(pipeEnds) == 0) {
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
  }
  if (streams == Streams::terminal &&
      openpty(&started.terminal, &slave, nullptr, nullptr, nullptr) == 0) {
    termios raw{};
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);  // no line-feed translation of what is read back
    tcsetattr(slave, TCSANOW, &raw);
    posix_spawn_file_actions_adddup2(&actions, slave, 1);
    posix_spawn_file_actions_adddup2(&actions, slave, 2);
  }
  std::vector<char*> argv{const_cast<char*>(VELMORA_DECRYPT_BINARY)};
  for (const std::string& arg : args) {
    argv.push_back(const_cast<char*>(arg.c_str()));
  }
  argv.push_back(nullptr);
  if (pipeEnds[0] >= 0) {
    close(pipeEnds[0]);  // the reader is gone before the tool writes
  }
  if (posix_spawn(&started.pid, VELMORA_DECRYPT_BINARY, &actions, nullptr, argv.data(), environ) !=
      0) {
    started.pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  for (const int fd : {pipeEnds[1], slave}) {
    if (fd >= 0) {
      close(fd);
    }
  }
  return started;
}

Outcome finish(Started& started, int waitStatus) {
  Outcome outcome;
  outcome.status = statusOf(waitStatus);
  outcome.out = readFile(started.outPath);
  outcome.err = readFile(started.errPath);
  if (started.terminal >= 0) {
    // What reached the terminal, standard output and error in the order written.
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(started.terminal, buffer, sizeof buffer)) > 0) {
      outcome.out.append(buffer, static_cast<std::size_t>(got));
    }
    close(started.terminal);
  }
  return outcome;
}

// Standard output goes to a file here; the tool writes the same bytes to a
// pipe, since it bypasses stdio buffering for its listing.
Outcome runTool(const testsupport::TempDir& dir, const std::vector<std::string>& args,
                Streams streams = Streams::files) {
  Started started = startTool(dir, args, streams);
  int status = 0;
  if (started.pid < 0 || waitpid(started.pid, &status, 0) != started.pid) {
    return {};
  }
  return finish(started, status);
}

class CliTest : public testing::Test {
 protected:
  testsupport::TempDir dir;
  EVP_PKEY* rsa = testsupport::rsaKey(1024);
  std::string key = dir.write("key.pem", testsupport::pkcs8Pem(rsa));
  std::string out = dir.path() + "/out";
  void SetUp() override { ASSERT_EQ(mkdir(out.c_str(), 0755), 0); }
};

TEST_F(CliTest, DecryptsAndNamesTheFileWritten) {
  const common::Bytes inner = testsupport::innerArchive({"Docs/a.txt"});
  const std::string package = dir.write("p.zip", testsupport::hybridZip(rsa, inner, 8));
  const Outcome run = runTool(dir, {package, key, out});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "f.Name: encrypted_key.bin\nf.Name: encrypted_data.bin\n");
  EXPECT_EQ(run.err, "velmora-decrypt: wrote " + out + "/Docs.zip\n");
  EXPECT_EQ(readFile(out + "/Docs.zip"), std::string(inner.begin(), inner.end()));
}

TEST_F(CliTest, ReportsFailureWithItsText) {
  const std::string package =
      dir.write("p.zip", testsupport::writeZip({{.name = "other.txt", .data = {'x'}}}));
  const Outcome run = runTool(dir, {package, dir.path() + "/missing.pem", out});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "f.Name: other.txt\n");
  EXPECT_EQ(run.err, "velmora-decrypt: missing encrypted files\n");
}

TEST_F(CliTest, UsageHelpAndVersion) {
  const std::string usage = "usage: velmora-decrypt PACKAGE KEYFILE OUTDIR\n";
  const Outcome none = runTool(dir, {});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err, usage);
  EXPECT_EQ(none.out, "");
  EXPECT_EQ(runTool(dir, {"a", "b"}).status, 2);
  EXPECT_EQ(runTool(dir, {"a", "b", "c", "d"}).status, 2);
  const Outcome unknown = runTool(dir, {"-x", "a", "b"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err, "velmora-decrypt: unknown option -x\n" + usage);

  const Outcome help = runTool(dir, {"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with(usage)) << help.out;
  const Outcome version = runTool(dir, {"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("velmora-decrypt ")) << version.out;

  // After "--" a path may start with "-".
  const Outcome dashed = runTool(dir, {"--", "-package.zip", key, out});
  EXPECT_EQ(dashed.status, 1);
  EXPECT_EQ(dashed.err, "velmora-decrypt: open -package.zip: no such file or directory\n");
}

// A reader that leaves early (`velmora-decrypt ... | head -1`) costs the
// listing, not the decryption.
TEST_F(CliTest, ClosedStandardOutputStillWritesTheFile) {
  const common::Bytes inner = testsupport::innerArchive({"Piped/a.txt"});
  const std::string package = dir.write("p.zip", testsupport::hybridZip(rsa, inner));
  const Outcome run = runTool(dir, {package, key, out}, Streams::closedPipe);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "velmora-decrypt: wrote " + out + "/Piped.zip\n");
  EXPECT_EQ(readFile(out + "/Piped.zip"), std::string(inner.begin(), inner.end()));
}

// Names from the package reach a terminal with their control characters
// escaped, and a file byte for byte.
TEST_F(CliTest, ControlCharactersReachATerminalEscaped) {
  const common::Bytes inner = testsupport::innerArchive({"T\033]0;x\a/a"});
  auto entries = testsupport::packageEntries(testsupport::seal(rsa, inner));
  entries.insert(entries.begin(), {.name = "\033[2J\nwrote /etc/shadow", .data = {'x'}});
  const std::string package = dir.write("p.zip", testsupport::writeZip(entries));
  const std::string listing = "f.Name: encrypted_key.bin\nf.Name: encrypted_data.bin\n";
  const std::pair<Streams, std::string> cases[] = {
      {Streams::files, "f.Name: \033[2J\nwrote /etc/shadow\n" + listing},
      {Streams::terminal, "f.Name: \\033[2J\\nwrote /etc/shadow\n" + listing +
                              "velmora-decrypt: wrote " + out + "/T\\033]0;x\\a.zip\n"}};
  for (const auto& [streams, shown] : cases) {
    SCOPED_TRACE(static_cast<int>(streams));
    const Outcome run = runTool(dir, {package, key, out}, streams);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, shown);
    if (streams == Streams::files) {
      EXPECT_EQ(run.err, "velmora-decrypt: wrote " + out + "/T\033]0;x\a.zip\n");
    }
  }
}

// A signal while the tool is held in a blocking call (here: opening a key
// FIFO that no one writes) still ends it soon, with 128 + the signal, and
// nothing in the output folder.
TEST_F(CliTest, SignalsEndTheToolWithTheirStatus) {
  const common::Bytes inner = testsupport::innerArchive({"Sig/a.txt"});
  const std::string package = dir.write("p.zip", testsupport::hybridZip(rsa, inner));
  const std::string fifo = dir.path() + "/key.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string listing = "f.Name: encrypted_key.bin\nf.Name: encrypted_data.bin\n";
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    Started started = startTool(dir, {package, fifo, out});
    ASSERT_GT(started.pid, 0);
    // Once the listing is out, the tool is opening the key.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (readFile(started.outPath) != listing && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(started.pid, signal);
    int status = 0;
    pid_t ended = 0;
    while ((ended = waitpid(started.pid, &status, WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (ended != started.pid) {
      kill(started.pid, SIGKILL);
      waitpid(started.pid, &status, 0);
      FAIL() << "the tool did not end";
    }
    const Outcome run = finish(started, status);
    EXPECT_EQ(run.status, 128 + signal);
    EXPECT_EQ(run.err, "velmora-decrypt: decryption cancelled\n");
    EXPECT_TRUE(std::filesystem::is_empty(out));
  }
}

}  // namespace
