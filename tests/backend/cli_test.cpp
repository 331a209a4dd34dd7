// The command-line tool, run as a real process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"
#include "tests/support/tool_run.hpp"

namespace {

using Outcome = testsupport::ToolOutcome;

std::string readFile(const std::string& path) {
  return testsupport::readWholeFile(path);
}

// Standard output goes to a file here; the tool writes the same bytes to a
// pipe, since it bypasses stdio buffering for its listing.
Outcome runTool(const testsupport::TempDir& dir, const std::vector<std::string>& args) {
  return testsupport::runTool(VELMORA_DECRYPT_BINARY, dir.path(), args);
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

}  // namespace
