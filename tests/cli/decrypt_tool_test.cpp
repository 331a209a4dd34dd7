// The command-line tool, run as a real process.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "tests/support/files.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"
#include "tests/support/signal_at_write.hpp"
#include "tests/support/tool_run.hpp"

namespace {

using Outcome = testsupport::ToolOutcome;
using testsupport::readFile;
using testsupport::Streams;

Outcome runTool(const testsupport::TempDir& dir, const std::vector<std::string>& args,
                Streams streams = Streams::Files) {
  return testsupport::runTool(VELMORA_DECRYPT_BINARY, dir.path(), args, streams);
}

Outcome runWithSignalAtWrite(const testsupport::TempDir& dir, const std::vector<std::string>& args,
                             const std::string& signal,
                             std::optional<std::chrono::milliseconds> hold) {
  return testsupport::runWithSignalAtWrite(VELMORA_DECRYPT_BINARY, dir.path(), args, signal, hold);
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

// `cat package | velmora-decrypt /dev/stdin ...`: the package must be read
// at random, which a pipe cannot be; the message says so, whatever the
// package holds.
TEST_F(CliTest, RefusesAPackageOnAPipe) {
  const std::string package =
      dir.write("p.zip", testsupport::hybridZip(rsa, testsupport::innerArchive({"Docs/a.txt"})));
  const Outcome run =
      testsupport::runTool("/bin/sh", dir.path(),
                           {"-c", "cat \"$1\" | exec \"$2\" /dev/stdin \"$3\" \"$4\"", "sh",
                            package, VELMORA_DECRYPT_BINARY, key, out});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "velmora-decrypt: open /dev/stdin: not a regular file\n");
  EXPECT_TRUE(testsupport::folderEntries(out).empty());
}

// OUTDIR is looked at before the package is read: one that is missing or
// no folder is named at once, rather than after the whole package has been
// decrypted into the temporary folder.
TEST_F(CliTest, UnreachableOutputFolderIsNamedFirst) {
  const std::string package =
      dir.write("p.zip", testsupport::hybridZip(rsa, testsupport::innerArchive({"Docs/a.txt"})));
  const std::pair<std::string, std::string> cases[] = {
      {out + "/none",
       "velmora-decrypt: output folder " + out + "/none: no such file or directory\n"},
      {key, "velmora-decrypt: output folder " + key + ": not a directory\n"},
  };
  for (const auto& [folder, error] : cases) {
    SCOPED_TRACE(folder);
    const Outcome run = runTool(dir, {package, key, folder});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, error);
  }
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
  const std::string usage =
      "usage: velmora-decrypt [-q] [--passphrase-fd N] [--] PACKAGE KEYFILE OUTDIR\n";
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
  const Outcome run = runTool(dir, {package, key, out}, Streams::ClosedPipe);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "velmora-decrypt: wrote " + out + "/Piped.zip\n");
  EXPECT_EQ(readFile(out + "/Piped.zip"), std::string(inner.begin(), inner.end()));
}

// Names from the package reach a terminal with their control characters
// escaped, and a file byte for byte; the tool's own lines are escaped on both.
TEST_F(CliTest, ControlCharactersReachATerminalEscaped) {
  const common::Bytes inner = testsupport::innerArchive({"T\033]0;x\a/a"});
  auto entries = testsupport::packageEntries(testsupport::seal(rsa, inner));
  entries.insert(entries.begin(), {.name = "\033[2J\nwrote /etc/shadow", .data = {'x'}});
  const std::string package = dir.write("p.zip", testsupport::writeZip(entries));
  const std::string listing = "f.Name: encrypted_key.bin\nf.Name: encrypted_data.bin\n";
  const std::pair<Streams, std::string> cases[] = {
      {Streams::Files, "f.Name: \033[2J\nwrote /etc/shadow\n" + listing},
      {Streams::BothOnTerminal, "f.Name: \\033[2J\\nwrote /etc/shadow\n" + listing +
                                    "velmora-decrypt: wrote " + out + "/T\\033]0;x\\a.zip\n"}};
  for (const auto& [streams, shown] : cases) {
    SCOPED_TRACE(static_cast<int>(streams));
    const Outcome run = runTool(dir, {package, key, out}, streams);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, shown);
    if (streams == Streams::Files) {
      EXPECT_EQ(run.err, "velmora-decrypt: wrote " + out + "/T\\033]0;x\\a.zip\n");
    }
  }
}

// A file-size limit (`ulimit -f`) makes the write fail like a full disk:
// the error, status 1 and nothing left, instead of an end by SIGXFSZ.
TEST_F(CliTest, FileSizeLimitIsAWriteFailure) {
  const common::Bytes inner = testsupport::writeZip(
      {{.name = "Big/a.bin", .data = common::Bytes(256 * 1024, std::uint8_t{'z'})}});
  const std::string package = dir.write("p.zip", testsupport::hybridZip(rsa, inner));
  // 64 blocks: 32 or 64 KiB, as the shell counts them.
  const Outcome run = testsupport::runTool(
      "/bin/sh", dir.path(),
      {"-c", "ulimit -f 64 && exec \"$0\" \"$@\"", VELMORA_DECRYPT_BINARY, package, key, out});
  EXPECT_EQ(run.status, 1);
  // The plaintext is written before its name is known: the folder is named.
  EXPECT_EQ(run.err, "velmora-decrypt: failed to write decrypted zip file: write " + out +
                         ": file too large\n");
  EXPECT_TRUE(std::filesystem::is_empty(out));
}

// A user allowed only a few threads (`ulimit -u`): the pool takes what it
// can get, and what it leaves none for works on the main thread, so a
// small package decrypts under every limit. As root, the tool runs as
// nobody, as the limit does not bind root. The leak checker at the exit of
// a sanitizer build needs a thread of its own, which the limit may refuse.
TEST_F(CliTest, DecryptsUnderAnyThreadLimit) {
  const common::Bytes inner = testsupport::writeZip(
      {{.name = "Few/a.bin", .data = testsupport::randomBytes(std::size_t{3} << 20)}});
  const std::string package = dir.write("p.zip", testsupport::hybridZip(rsa, inner, 8));
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(out.c_str(), 0777), 0);
  ASSERT_EQ(chmod(package.c_str(), 0644), 0);
  ASSERT_EQ(chmod(key.c_str(), 0644), 0);
  for (const char* limit : {"1", "2", "4", "10"}) {
    SCOPED_TRACE(limit);
    const Outcome run = testsupport::runUnderThreadLimit(VELMORA_DECRYPT_BINARY, dir.path(), limit,
                                                         {"-q", package, key, out});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(readFile(out + "/Few.zip"), std::string(inner.begin(), inner.end()));
    std::remove((out + "/Few.zip").c_str());
  }
}

// A package large enough to be opened on every core, with a write failing
// part way (a 16 MiB file size limit): the same text on one core as on
// all of them, the inner archive's faults before the write's.
TEST_F(CliTest, AFailedWriteGivesOneTextOnAnyCoreCount) {
  const common::Bytes data = testsupport::randomBytes(std::size_t{40} << 20);
  struct Row {
    const char* what;
    common::Bytes inner;
    std::string expected;
  };
  const Row rows[] = {
      {"a sound archive", testsupport::writeZip({{.name = "Big/a.bin", .data = data}}),
       "failed to write decrypted zip file: write " + out + ": file too large"},
      {"no zip archive", data, "not a valid zip file"},
      {"a first entry that climbs out",
       testsupport::writeZip({{.name = "../../x/y", .data = data}}),
       "failed to detect original folder name"},
  };
  for (const Row& row : rows) {
    const std::string package = dir.write("p.zip", testsupport::hybridZip(rsa, row.inner));
    for (const std::string cores : {"taskset -c 0 ", ""}) {
      SCOPED_TRACE(row.what + std::string(cores.empty() ? ", every core" : ", core 0"));
      const Outcome run =
          testsupport::runTool("/bin/sh", dir.path(),
                               {"-c", cores + "prlimit --fsize=16777216 \"$@\"", "sh",
                                VELMORA_DECRYPT_BINARY, "-q", package, key, out});
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "velmora-decrypt: " + row.expected + "\n");
      EXPECT_TRUE(std::filesystem::is_empty(out));
    }
  }
}

// A /proc that shows the tool neither its descriptors nor its status, as
// an empty one in a mount namespace of its own does: an unnamed file could
// not be given its name through /proc/self/fd, so a named temporary file
// takes its place, and the umask the tool started with still counts. (The
// rest of /proc stays, for the sanitizers, which read their options there.)
TEST_F(CliTest, DecryptsWithoutItsProcEntries) {
  if (getuid() != 0) {
    GTEST_SKIP() << "a mount namespace needs root";
  }
  const common::Bytes inner = testsupport::innerArchive({"Check/a.txt"});
  const std::string package = dir.write("p.zip", testsupport::hybridZip(rsa, inner));
  const Outcome run = testsupport::runWithoutProcEntries(VELMORA_DECRYPT_BINARY, dir.path(),
                                                         {"-q", package, key, out});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(readFile(out + "/Check.zip"), std::string(inner.begin(), inner.end()));
  struct stat st {};
  ASSERT_EQ(stat((out + "/Check.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(testsupport::folderEntries(out), std::set<std::string>{"Check.zip"});
}

// The tool's own messages take one line each whatever standard error is, so
// a name cannot forge a line of its own there; the listing on standard
// output still gets the names byte for byte.
TEST_F(CliTest, MessagesStayOneLineOnEveryStream) {
  const common::Bytes inner =
      testsupport::innerArchive({"A\nvelmora-decrypt: wrote /etc/passwd\nB/sub/x"});
  const std::string package = dir.write("p.zip", testsupport::hybridZip(rsa, inner));
  const std::string shown = "velmora-decrypt: failed to write decrypted zip file: open " + out +
                            "/A\\nvelmora-decrypt: wrote /etc/passwd\\nB/sub.zip: no such file "
                            "or directory\n";
  for (const Streams streams : {Streams::ErrorOnPipe, Streams::Files, Streams::ErrorOnTerminal}) {
    SCOPED_TRACE(static_cast<int>(streams));
    const Outcome run = runTool(dir, {package, key, out}, streams);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "f.Name: encrypted_key.bin\nf.Name: encrypted_data.bin\n");
    EXPECT_EQ(run.err, shown);
  }
  const Outcome unknown =
      runTool(dir, {"-x\nvelmora-decrypt: wrote /etc/passwd", "a", "b"}, Streams::ErrorOnPipe);
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err,
            "velmora-decrypt: unknown option -x\\nvelmora-decrypt: wrote /etc/passwd\n"
            "usage: velmora-decrypt [-q] [--passphrase-fd N] [--] PACKAGE KEYFILE OUTDIR\n");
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
    testsupport::StartedTool started(VELMORA_DECRYPT_BINARY, dir.path(), {package, fifo, out},
                                     Streams::Files);
    ASSERT_GT(started.pid(), 0);
    // Once the listing is out, the tool is opening the key.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (started.outputSoFar() != listing && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(started.pid(), signal);
    const std::optional<Outcome> ended = started.wait(std::chrono::seconds(20));
    ASSERT_TRUE(ended) << "the tool did not end";
    const Outcome& run = *ended;
    EXPECT_EQ(run.status, 128 + signal);
    EXPECT_EQ(run.err, "velmora-decrypt: decryption cancelled\n");
    EXPECT_TRUE(std::filesystem::is_empty(out));
  }
}

// Ctrl+C, SIGTERM and SIGHUP during the write: the decryption unwinds,
// removes its named temporary file and the tool ends with 128 + the signal,
// without a report from the leak checker in a sanitizer build.
TEST_F(CliTest, QuitSignalsDuringTheWriteUnwindCleanly) {
  const common::Bytes inner = testsupport::innerArchive({"Sig/a.txt"});
  const std::string package = dir.write("p.zip", testsupport::hybridZip(rsa, inner));
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal);
    const Outcome run = runWithSignalAtWrite(dir, {package, key, out}, std::to_string(signal),
                                             std::chrono::milliseconds(200));
    EXPECT_EQ(run.status, 128 + signal);
    EXPECT_EQ(run.err, "velmora-decrypt: decryption cancelled\n");
    EXPECT_TRUE(std::filesystem::is_empty(out));
  }
}

// Every other signal that ends a process by default still ends it so (and
// the shell sees 128 + the signal), but only once the named temporary file
// of unauthenticated plaintext is gone.
TEST_F(CliTest, EndingSignalsRemoveTheNamedFileFirst) {
  const common::Bytes inner = testsupport::innerArchive({"Sig/a.txt"});
  const std::string package = dir.write("p.zip", testsupport::hybridZip(rsa, inner));
  const int signals[] = {SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM,      SIGVTALRM, SIGPROF,
                         SIGXCPU, SIGIO,   SIGPWR,  SIGRTMIN + 2, SIGABRT,   SIGILL,
                         SIGTRAP, SIGSYS,  SIGSEGV, SIGBUS,       SIGFPE};
  for (const int signal : signals) {
    SCOPED_TRACE(signal);
    const Outcome run =
        runWithSignalAtWrite(dir, {package, key, out}, std::to_string(signal), std::nullopt);
    EXPECT_EQ(run.status, 128 + signal);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.out, "f.Name: encrypted_key.bin\nf.Name: encrypted_data.bin\n");
    EXPECT_TRUE(std::filesystem::is_empty(out));
  }
}

// A real fault in a thread of the tool, not one sent from outside: the
// handler in that thread has the file removed before the fault takes its
// course.
TEST_F(CliTest, AFaultRemovesTheNamedFileFirst) {
  const common::Bytes inner = testsupport::innerArchive({"Sig/a.txt"});
  const std::string package = dir.write("p.zip", testsupport::hybridZip(rsa, inner));
  const Outcome run = runWithSignalAtWrite(dir, {package, key, out}, "fault", std::nullopt);
  EXPECT_EQ(run.status, 128 + SIGSEGV);
  EXPECT_EQ(run.err, "");
  EXPECT_TRUE(std::filesystem::is_empty(out));
}

}  // namespace

namespace {

// The threads of process `pid`, by their ids.
std::vector<pid_t> threadsOf(pid_t pid) {
  std::vector<pid_t> threads;
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    threads.push_back(static_cast<pid_t>(std::stoi(entry.path().filename().string())));
  }
  return threads;
}

// Whether thread `tid` blocks every signal that can be blocked, as a
// sanitizer's own thread does: no signal sent to it is ever taken.
bool takesNoSignal(pid_t pid, pid_t tid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigBlk:", 0) == 0) {
      const std::uint64_t blocked = std::stoull(line.substr(7), nullptr, 16);
      for (int signal = 1; signal < 32; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP && (blocked & (1ULL << (signal - 1))) == 0)
          return false;
      }
      return true;
    }
  }
  return false;
}

// A fault signal sent to one thread rather than to the process, such as
// `kill -ABRT` that the kernel hands to a thread of its choice: whichever
// thread takes it, the signal-watching thread among them, the file goes
// before the signal ends the process.
TEST_F(CliTest, AFaultSignalSentToAnyThreadRemovesTheNamedFileFirst) {
  const common::Bytes inner = testsupport::innerArchive({"Sig/a.txt"});
  const std::string package = dir.write("p.zip", testsupport::hybridZip(rsa, inner));
  const std::string held = dir.path() + "/held";
  const std::vector<std::string> command =
      testsupport::heldAtWriteCommand(VELMORA_DECRYPT_BINARY, {package, key, out}, held);
  // Every thread of a run, each in a run of its own: their number is the
  // tool's to choose, and the same in every run.
  std::size_t thread = 0;
  std::size_t threads = 1;
  for (; thread < threads; ++thread) {
    for (const int signal : {SIGABRT, SIGSEGV}) {
      SCOPED_TRACE(testing::Message() << "thread " << thread << ", signal " << signal);
      std::filesystem::remove(held);
      // What a failed run left is not the next one's.
      std::filesystem::remove_all(out);
      ASSERT_TRUE(std::filesystem::create_directory(out));
      testsupport::StartedTool started("/bin/sh", dir.path(), command, Streams::Files);
      ASSERT_GT(started.pid(), 0);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (!std::filesystem::exists(held) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      ASSERT_TRUE(std::filesystem::exists(held)) << "the tool did not reach its write";
      const std::vector<pid_t> ids = threadsOf(started.pid());
      threads = ids.size();
      ASSERT_LT(thread, threads);
      if (takesNoSignal(started.pid(), ids[thread]))
        continue;  // not the tool's
      ASSERT_EQ(syscall(SYS_tgkill, started.pid(), ids[thread], signal), 0);
      const std::optional<Outcome> ended = started.wait(std::chrono::seconds(20));
      ASSERT_TRUE(ended) << "the tool did not end";
      EXPECT_EQ(ended->status, 128 + signal);
      EXPECT_EQ(ended->err, "");
      EXPECT_TRUE(std::filesystem::is_empty(out));
    }
  }
  EXPECT_GT(threads, 1U);
}

}  // namespace
