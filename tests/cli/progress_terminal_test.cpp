// The real velmora-decrypt with its standard error on a pseudo-terminal, a
// file or a pipe: the progress line shows only on a terminal.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"
#include "tests/support/tool_run.hpp"

namespace {

using testsupport::ToolOutcome;

// Runs the built velmora-decrypt on packages sealed once for the suite and compares what it
// prints, down to the erase sequences on standard error. The suite setup puts the key and three
// packages in one shared folder, and each test then gets its own empty output folder inside it. A
// test passes package, key and output folder through runTool, whose last argument decides whether
// standard error is a terminal or a file.
ToolOutcome runTool(const testsupport::TempDir& dir, const std::vector<std::string>& args,
                    bool onTerminal) {
  return testsupport::runTool(
      VELMORA_DECRYPT_BINARY, dir.path(), args,
      onTerminal ? testsupport::Streams::ErrorOnTerminal : testsupport::Streams::Files);
}

// One package with sealed data just over the size that earns a progress
// line, one just under it, and one whose tag fails, made once for all the
// tests here.
class ProgressTerminalTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new testsupport::TempDir;
    EVP_PKEY* rsa = testsupport::rsaKey(1024);
    key = new std::string(dir->write("key.pem", testsupport::pkcs8Pem(rsa)));
    // Returns a heap-allocated path that TearDownTestSuite deletes. Inside the lambda, `tampered`
    // is the flag and hides the static pointer of that name.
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
    // rmdir removes only an empty folder, so the output goes first. After a failed decryption
    // there may be no such file, and the ignored result allows for that.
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
  const ToolOutcome run = runTool(*dir, {*large, *key, out}, true);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, listing);
  const std::string wrote = "velmora-decrypt: wrote " + out + "/Large.zip\n";
  // "\r" moves to the start of the line and "\x1b[K" erases to its end, so each drawing replaces
  // the one before.
  EXPECT_TRUE(run.err.starts_with("\r\x1b[Kdecrypting ")) << run.err;
  EXPECT_NE(run.err.find(" of 65.0 MiB, "), std::string::npos) << run.err;
  // Erased, then the last line alone on a clean line.
  EXPECT_TRUE(run.err.ends_with("\r\x1b[K" + wrote)) << run.err;
}

TEST_F(ProgressTerminalTest, NoLineWithoutATerminalOrWithQuietOrForSmallData) {
  const std::string wrote = "velmora-decrypt: wrote " + out + "/Large.zip\n";
  // The same package draws a line on a terminal in the test above, so its size cannot be why none
  // appears here.
  const ToolOutcome toFile = runTool(*dir, {*large, *key, out}, false);
  EXPECT_EQ(toFile.status, 0) << toFile.err;
  EXPECT_EQ(toFile.out, listing);
  EXPECT_EQ(toFile.err, wrote);

  // Quiet also drops the closing "wrote" line, while the listing on standard output stays. Each
  // run here meets the Large.zip left by the one before and must still exit with 0.
  for (const char* quiet : {"-q", "--quiet"}) {
    const ToolOutcome quieted = runTool(*dir, {quiet, *large, *key, out}, true);
    EXPECT_EQ(quieted.status, 0) << quieted.err;
    EXPECT_EQ(quieted.out, listing);
    EXPECT_EQ(quieted.err, "") << quiet;
  }

  // The output is again Large.zip, though the package is small.zip: both packages hold the same
  // inner entry, Large/data.bin.
  const ToolOutcome smallRun = runTool(*dir, {*small, *key, out}, true);
  EXPECT_EQ(smallRun.status, 0) << smallRun.err;
  EXPECT_EQ(smallRun.err, wrote);
}

TEST_F(ProgressTerminalTest, ClearedBeforeTheFailureLine) {
  const ToolOutcome run = runTool(*dir, {*tampered, *key, out}, true);
  EXPECT_EQ(run.status, 1);
  EXPECT_TRUE(run.err.starts_with("\r\x1b[Kdecrypting ")) << run.err;
  // The last erase must come directly before the error message; the 4 below is the length of
  // "\r\x1b[K". Without the assertion, substr(npos) would throw instead of failing the test
  // cleanly.
  const std::size_t erased = run.err.rfind("\r\x1b[K");
  ASSERT_NE(erased, std::string::npos);
  EXPECT_TRUE(run.err.substr(erased + 4).starts_with("velmora-decrypt: ")) << run.err;
  EXPECT_FALSE(run.err.substr(erased).contains("decrypting")) << run.err;
}

}  // namespace
