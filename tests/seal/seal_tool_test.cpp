// velmora-seal as a user runs it, checked by what the real velmora-decrypt
// makes of its packages.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <optional>

#include "backend/core/zip_reader.hpp"
#include "backend/seal/seal.hpp"
#include "tests/seal/tools.hpp"
#include "tests/support/byte_text.hpp"
#include "tests/support/files.hpp"
#include "tests/support/package.hpp"
#include "tests/support/signal_at_write.hpp"
#include "tests/support/zip_writer.hpp"

namespace {

using testsupport::asText;
using testsupport::readFile;

constexpr std::size_t kMiB = std::size_t{1} << 20;

// A sound archive of exactly `size` bytes whose first entry is Data/blob.
common::Bytes archiveOfSize(std::size_t size) {
  const std::size_t overhead = testsupport::writeZip({{.name = "Data/blob"}}).size();
  return testsupport::writeZip(
      {{.name = "Data/blob", .data = testsupport::randomBytes(size - overhead)}});
}

class SealToolTest : public testing::Test {
 protected:
  testsupport::TempDir dir;
  testsupport::TempDir logs;  // the tools' standard output and error
  EVP_PKEY* rsa = testsupport::rsaKey(2048);
  std::string publicKey = dir.write("recipient.pub", testsupport::publicKeyPem(rsa));
  std::string privateKey = dir.write("recipient.pem", testsupport::pkcs8Pem(rsa));
  std::string out = dir.path() + "/out";
  std::string package = dir.path() + "/package.zip";
  void SetUp() override { ASSERT_EQ(mkdir(out.c_str(), 0755), 0); }

  testsupport::ToolOutcome sealTool(const std::vector<std::string>& args) {
    return sealtest::run(VELMORA_SEAL_BINARY, logs, args);
  }
  testsupport::ToolOutcome decryptTool() {
    return sealtest::run(VELMORA_DECRYPT_BINARY, logs, {package, privateKey, out});
  }
};

// Around the 1 MiB pieces the input is read in, and several of them.
TEST_F(SealToolTest, DecryptGivesTheArchiveBackAtEverySize) {
  const std::size_t smallest = testsupport::writeZip({{.name = "Data/"}}).size();
  for (const std::size_t size :
       {smallest, std::size_t{200}, kMiB - 1, kMiB, kMiB + 1, 5 * kMiB + 3}) {
    SCOPED_TRACE(size);
    const common::Bytes inner =
        size == smallest ? testsupport::writeZip({{.name = "Data/"}}) : archiveOfSize(size);
    ASSERT_EQ(inner.size(), size);
    const std::string input = dir.write("in.zip", inner);
    const auto sealed = sealTool({publicKey, input, package});
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    EXPECT_TRUE(sealed.err.starts_with("velmora-seal: wrote " + package +
                                       " for the key with SHA256 fingerprint "))
        << sealed.err;
    const auto opened = decryptTool();
    ASSERT_EQ(opened.status, 0) << opened.err;
    EXPECT_EQ(opened.out, "f.Name: encrypted_key.bin\nf.Name: encrypted_data.bin\n");
    EXPECT_TRUE(readFile(out + "/Data.zip") == asText(inner));
    std::filesystem::remove(out + "/Data.zip");
  }
}

// The package's parts, as the format lays them out: a wrapped key as long
// as the modulus, and nonce + ciphertext + tag.
TEST_F(SealToolTest, PackageHoldsTheTwoEntriesStored) {
  const common::Bytes inner = archiveOfSize(1000);
  const std::string input = dir.write("in.zip", inner);
  ASSERT_EQ(sealTool({publicKey, input, package}).status, 0);
  auto archive = backend::ZipArchive::openFile(package);
  ASSERT_TRUE(archive) << archive.error().message();
  ASSERT_EQ(archive->entries().size(), 2u);
  EXPECT_EQ(archive->entryName(0), "encrypted_key.bin");
  EXPECT_EQ(archive->entries()[0].uncompressedSize, 256u);
  EXPECT_EQ(archive->entryName(1), "encrypted_data.bin");
  EXPECT_EQ(archive->entries()[1].uncompressedSize, 1000u + 12 + 16);
  EXPECT_EQ(archive->entries()[1].method, 0);
}

// Two seals of one input share neither AES key nor nonce.
TEST_F(SealToolTest, EachPackageIsSealedAfresh) {
  const std::string input = dir.write("in.zip", archiveOfSize(500));
  ASSERT_EQ(sealTool({publicKey, input, package}).status, 0);
  const std::string first = readFile(package);
  ASSERT_EQ(sealTool({publicKey, input, package}).status, 0);
  const std::string second = readFile(package);
  ASSERT_EQ(first.size(), second.size());
  EXPECT_NE(first, second);
  // The nonce opens encrypted_data.bin, right after its local header.
  const std::size_t at = first.find("encrypted_data.bin") + 18;
  EXPECT_NE(first.substr(at, 12), second.substr(at, 12));
}

// An input the decryptor would refuse, or would write under a name with no
// folder in it: refused, and nothing is written; with --force, a warning.
TEST_F(SealToolTest, WarnsAboutInputsTheDecryptorWouldNotNameWell) {
  struct Case {
    const char* what;
    common::Bytes input;
    std::string problem;    // after "IN: "
    std::string decrypted;  // what --force's package decrypts to, or the error
  };
  const Case cases[] = {
      {"no zip",
       {'n', 'o', 't', ' ', 'z', 'i', 'p'},
       "no zip archive (not a valid zip file), so it would not decrypt",
       "velmora-decrypt: not a valid zip file\n"},
      {"no entries", testsupport::writeZip({}),
       "the archive holds no entries, so it would not decrypt",
       "velmora-decrypt: failed to detect original folder name\n"},
      {"no folder", testsupport::innerArchive({"a.txt"}),
       "first entry \"a.txt\" has no folder name, so it would decrypt to ..zip", "..zip"},
      {"absolute", testsupport::innerArchive({"/abs"}),
       "first entry \"/abs\" has no folder name, so it would decrypt to .zip", ".zip"},
      {"climbs", testsupport::innerArchive({"../../x/y"}),
       "first entry \"../../x/y\" leads out of the output folder, so it would not decrypt",
       "velmora-decrypt: failed to detect original folder name\n"},
      {"sub-folder", testsupport::innerArchive({"X/sub/a.txt"}),
       "first entry \"X/sub/a.txt\" lies in a sub-folder, so it would decrypt to X/sub.zip "
       "only where that folder exists",
       "velmora-decrypt: failed to write decrypted zip file: open " + out +
           "/X/sub.zip: no such file or directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string input = dir.write("in.zip", c.input);
    std::filesystem::remove(package);

    const auto refused = sealTool({publicKey, input, package});
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err,
              "velmora-seal: " + input + ": " + c.problem + " (--force seals it anyway)\n");
    EXPECT_FALSE(std::filesystem::exists(package));

    const auto forced = sealTool({"--force", publicKey, input, package});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_TRUE(forced.err.starts_with("velmora-seal: warning: " + input + ": " + c.problem +
                                       "\nvelmora-seal: wrote "))
        << forced.err;
    const auto opened = decryptTool();
    if (c.decrypted.ends_with(".zip")) {
      EXPECT_EQ(opened.status, 0) << opened.err;
      EXPECT_TRUE(readFile(out + "/" + c.decrypted) == asText(c.input));
      std::filesystem::remove(out + "/" + c.decrypted);
    } else {
      EXPECT_EQ(opened.status, 1);
      EXPECT_EQ(opened.err, c.decrypted);
    }
  }
}

// Bad input gets an error of its own and exit 1, wrong usage exit 2; either
// way OUTPUT keeps what it held and nothing else appears.
TEST_F(SealToolTest, FailuresLeaveNothingBehind) {
  const std::string input = dir.write("in.zip", archiveOfSize(300));
  const std::string small =
      dir.write("small.pub", testsupport::publicKeyPem(testsupport::rsaKey(1024)));
  const std::string missing = dir.path() + "/missing";
  const std::string usage = "usage: velmora-seal [-f] [-q] PUBLICKEY INPUT OUTPUT\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{}, 2, usage},
      {{publicKey, input}, 2, usage},
      {{"-x", publicKey, input, package}, 2, "velmora-seal: unknown option -x\n" + usage},
      {{missing, input, package},
       1,
       "velmora-seal: open " + missing + ": no such file or directory\n"},
      {{privateKey, input, package}, 1, "velmora-seal: invalid public key format\n"},
      {{small, input, package},
       1,
       "velmora-seal: public key too small: 1024 bits, at least 2048 needed\n"},
      {{publicKey, missing, package},
       1,
       "velmora-seal: open " + missing + ": no such file or directory\n"},
      {{publicKey, dir.path(), package},
       1,
       "velmora-seal: read " + dir.path() + ": is a directory\n"},
      {{publicKey, input, missing + "/p.zip"},
       1,
       "velmora-seal: open " + missing + "/p.zip: no such file or directory\n"},
      {{publicKey, input, out + "/"}, 1, "velmora-seal: open " + out + "/: is a directory\n"},
      {{publicKey, input, out}, 1, "velmora-seal: open " + out + ": is a directory\n"},
  };
  const std::string before = "what was there\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    dir.write("package.zip", before);
    const auto names = testsupport::folderEntries(dir.path());
    const auto outNames = testsupport::folderEntries(out);
    const auto failed = sealTool(c.args);
    EXPECT_EQ(failed.status, c.status);
    EXPECT_EQ(failed.err, c.err);
    EXPECT_EQ(failed.out, "");
    EXPECT_EQ(readFile(package), before);
    EXPECT_EQ(testsupport::folderEntries(dir.path()), names);
    EXPECT_EQ(testsupport::folderEntries(out), outNames);
  }
}

TEST_F(SealToolTest, ReplacesAnExistingOutputOnlyWhenDone) {
  const common::Bytes inner = archiveOfSize(400);
  const std::string input = dir.write("in.zip", inner);
  dir.write("package.zip", std::string("old"));
  const auto sealed = sealTool({"-q", publicKey, input, package});
  EXPECT_EQ(sealed.status, 0) << sealed.err;
  EXPECT_EQ(sealed.err, "");
  ASSERT_EQ(decryptTool().status, 0);
  EXPECT_TRUE(readFile(out + "/Data.zip") == asText(inner));
}

// Ended by a signal half way (here: reading an input that never ends), it
// leaves nothing: the package was still an unnamed file. A pipe cannot be
// checked beforehand, so it takes --force, with a warning.
TEST_F(SealToolTest, InterruptedSealLeavesNothing) {
  const std::string fifo = dir.path() + "/input.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const auto before = testsupport::folderEntries(dir.path());
  testsupport::StartedTool started(VELMORA_SEAL_BINARY, logs.path(),
                                   {"--force", publicKey, fifo, package},
                                   testsupport::Streams::Files);
  ASSERT_GT(started.pid(), 0);
  // Blocks until the tool has opened the other end.
  const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  const common::Bytes part = testsupport::randomBytes(3 * kMiB);
  ASSERT_EQ(write(writer, part.data(), part.size()), static_cast<ssize_t>(part.size()));
  kill(started.pid(), SIGINT);
  const auto ended = started.wait(std::chrono::seconds(20));
  close(writer);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->status, 128 + SIGINT);
  EXPECT_EQ(ended->err, "velmora-seal: warning: " + fifo +
                            ": not a regular file, so it cannot be checked\n"
                            "velmora-seal: sealing cancelled\n");
  EXPECT_EQ(testsupport::folderEntries(dir.path()), before);
}

// On a folder without unnamed files the package is a named temporary file
// until it is complete. A signal at its first write there: Ctrl+C, SIGTERM
// and SIGHUP stop the sealing, or, when it is held in that write, end the
// tool after a second; every other signal ends it by its default action.
// Either way the temporary file is gone first and the status is 128 + the
// signal.
TEST_F(SealToolTest, SignalsRemoveTheNamedTemporaryFile) {
  const std::string input = dir.write("in.zip", archiveOfSize(3 * kMiB));
  const auto before = testsupport::folderEntries(dir.path());
  using std::chrono::milliseconds;
  struct Case {
    int signal;
    std::optional<milliseconds> hold;  // none: the write never returns
    std::string err;
  };
  const Case cases[] = {
      {SIGINT, milliseconds(200), "velmora-seal: sealing cancelled\n"},
      {SIGTERM, milliseconds(200), "velmora-seal: sealing cancelled\n"},
      {SIGHUP, milliseconds(200), "velmora-seal: sealing cancelled\n"},
      {SIGTERM, std::nullopt, "velmora-seal: sealing cancelled\n"},
      {SIGQUIT, std::nullopt, ""},
      {SIGUSR1, std::nullopt, ""},
      {SIGALRM, std::nullopt, ""},
      {SIGRTMIN + 2, std::nullopt, ""},
      {SIGABRT, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.signal);
    const auto run = testsupport::runWithSignalAtWrite(VELMORA_SEAL_BINARY, logs.path(),
                                                       {publicKey, input, package},
                                                       std::to_string(c.signal), c.hold);
    EXPECT_EQ(run.status, 128 + c.signal);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(testsupport::folderEntries(dir.path()), before);
  }
}

TEST_F(SealToolTest, HelpAndVersion) {
  const auto help = sealTool({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: velmora-seal [-f] [-q] PUBLICKEY INPUT OUTPUT\n"));
  const auto version = sealTool({"-V"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("velmora-seal ")) << version.out;
}

// The ZIP64 path of a real package, with the limit lowered: the decryptor
// reads its ZIP64 records and gives the archive back.
TEST_F(SealToolTest, Zip64PackageDecrypts) {
  const common::Bytes inner = archiveOfSize(3000);
  const std::string input = dir.write("in.zip", inner);
  seal::SealOptions options;
  options.limits = {.largeValue = 1024};
  ASSERT_TRUE(seal::sealArchive(rsa, input, package, options));
  const std::string bytes = readFile(package);
  EXPECT_NE(bytes.find("PK\x06\x06"), std::string::npos);
  const auto opened = decryptTool();
  ASSERT_EQ(opened.status, 0) << opened.err;
  EXPECT_TRUE(readFile(out + "/Data.zip") == asText(inner));
}

// A user allowed only a few threads (`ulimit -u`): with no thread for the
// writer, the package is written from the main thread. As root, the tool
// runs as nobody, as the limit does not bind root; the leak checker of a
// sanitizer build needs a thread the limit may refuse.
TEST_F(SealToolTest, SealsUnderAnyThreadLimit) {
  const common::Bytes inner = archiveOfSize(3 * kMiB);
  const std::string input = dir.write("in.zip", inner);
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(chmod(input.c_str(), 0644), 0);
  ASSERT_EQ(chmod(publicKey.c_str(), 0644), 0);
  const std::string asNobody =
      getuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  for (const char* limit : {"1", "2", "4"}) {
    SCOPED_TRACE(limit);
    const auto sealed = testsupport::runTool(
        "/bin/sh", logs.path(),
        {"-c",
         asNobody + "env ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
                    "prlimit --nproc=\"$0\" \"$@\"",
         limit, VELMORA_SEAL_BINARY, "-q", publicKey, input, package});
    ASSERT_EQ(sealed.status, 0) << sealed.err;
    EXPECT_EQ(sealed.err, "");
    ASSERT_EQ(decryptTool().status, 0);
    EXPECT_TRUE(readFile(out + "/Data.zip") == asText(inner));
    std::filesystem::remove(package);
  }
}

// A /proc that shows the tool neither its descriptors nor its status, as
// an empty one in a mount namespace of its own does: the package is
// written through a named temporary file, as no unnamed file could be
// given its name, and the umask the tool started with still counts.
TEST_F(SealToolTest, SealsWithoutItsProcEntries) {
  if (getuid() != 0) {
    GTEST_SKIP() << "a mount namespace needs root";
  }
  const common::Bytes inner = archiveOfSize(2000);
  const std::string input = dir.write("in.zip", inner);
  const auto sealed = testsupport::runTool(
      "/usr/bin/unshare", logs.path(),
      {"-m", "/bin/sh", "-c",
       "mount -t tmpfs none /proc/$$/fd && mount --bind /dev/null /proc/$$/status && "
       "umask 077 && exec \"$@\"",
       "sh", VELMORA_SEAL_BINARY, "-q", publicKey, input, package});
  ASSERT_EQ(sealed.status, 0) << sealed.err;
  EXPECT_EQ(sealed.err, "");
  struct stat st {};
  ASSERT_EQ(stat(package.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  ASSERT_EQ(decryptTool().status, 0);
  EXPECT_TRUE(readFile(out + "/Data.zip") == asText(inner));
}

}  // namespace
