/*
 * Runs the whole decryption on packages built in a temporary folder, and checks the returned path
 * or error text, the listing of entries, and what is left on disk. A package carries a wrapped key
 * and sealed data whose plaintext is an inner zip archive, and the output file takes its name from
 * that archive's first entry. Most tests go through one helper that captures the listing; those
 * that need progress reports, a stop or a throw fill in the options themselves. Limits on file
 * size, temporary folder, umask or processes are confined to a scope or a child process, so that
 * they don't reach other tests.
 */
#include "core/decrypt.hpp"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <optional>
#include <set>
#include <thread>
#include <tuple>

#include "core/aes_gcm.hpp"
#include "core/hybrid_zip_format.hpp"
#include "core/private_key.hpp"
#include "core/zip_reader.hpp"
#include "tests/support/byte_text.hpp"
#include "tests/support/files.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"

namespace {

using testsupport::asText;
using testsupport::bytesOf;
using testsupport::folderEntries;
using testsupport::readFile;
using testsupport::TempDir;
using testsupport::ZipWriterEntry;

// One call of the operation with its listing captured.
struct Outcome {
  // The path of the written file, or the error that ended the call.
  common::Result<std::string> result;
  // Lines as they were handed over, trailing newline included. They are kept when the call fails
  // too, so their number shows how far the pass over the package got.
  std::vector<std::string> lines;
};

Outcome decrypt(const std::string& package, const std::string& key, const std::string& out) {
  // Starts as an error, so a result that was not filled in can't pass for a success.
  Outcome run{common::fail("not run"), {}};
  core::DecryptOptions options;
  // Copies the text, as the view need not stay valid once the callback returns.
  options.writeLine = [&run](std::string_view line) { run.lines.emplace_back(line); };
  run.result = core::decryptHybridZip(package, key, out, options);
  return run;
}

using testsupport::TemporaryFolderIs;

// Gives each test its own folder, an RSA key and that key's file. The members are public because
// the failure table's functions take the fixture by reference and build their paths and packages
// from it.
class DecryptTest : public testing::Test {
 public:
  EVP_PKEY* rsa = testsupport::rsaKey(2048);
  // Members are initialised in the order they are declared: `out` and `key` are built from `dir`,
  // and `key` from `rsa` as well, so this order must stay.
  TempDir dir;
  std::string out = dir.path() + "/out";
  std::string key = dir.write("key.pem", testsupport::pkcs8Pem(rsa));

  // An ASSERT can't be used in a constructor, so the folder is made here; if that fails,
  // GoogleTest skips the test body.
  void SetUp() override { ASSERT_EQ(mkdir(out.c_str(), 0755), 0); }

  // Uses one fixed file name, so a second call in the same test replaces the package of the first.
  std::string writePackage(const std::vector<ZipWriterEntry>& entries) {
    return dir.write("package.zip", testsupport::writeZip(entries));
  }
};

TEST_F(DecryptTest, WritesInnerArchiveAndListsEveryEntry) {
  const common::Bytes inner = testsupport::innerArchive({"Report/summary.txt", "Report/data.csv"});
  // The sealed entries are stored (0) and then deflated (8); the output must be the same inner
  // archive both times.
  for (const std::uint16_t method : {std::uint16_t{0}, std::uint16_t{8}}) {
    SCOPED_TRACE(method);
    auto entries = testsupport::packageEntries(testsupport::seal(rsa, inner), method);
    // One entry goes before and one after the two that matter, which shows that unrelated entries
    // are listed as well, and in directory order.
    entries.insert(entries.begin(), {.name = "README", .data = bytesOf("hello"), .method = 8});
    entries.push_back({.name = "notes/extra.txt", .data = bytesOf("more"), .method = method});
    const Outcome run = decrypt(writePackage(entries), key, out);

    ASSERT_TRUE(run.result) << run.result.error().message();
    EXPECT_EQ(*run.result, out + "/Report.zip");
    EXPECT_EQ(readFile(out + "/Report.zip"), asText(inner));
    EXPECT_EQ(run.lines, (std::vector<std::string>{
                             "f.Name: README\n", "f.Name: encrypted_key.bin\n",
                             "f.Name: encrypted_data.bin\n", "f.Name: notes/extra.txt\n"}));
    // The folder holds the result alone, so a temporary file left beside it would fail here.
    EXPECT_EQ(folderEntries(out), std::set<std::string>{"Report.zip"});
  }
}

// Names are read again from the package when listed, not kept: the longest
// and the empty one are listed byte for byte, in directory order.
TEST_F(DecryptTest, ListsLongAndEmptyNamesByteForByte) {
  // 65535 is the longest name the zip format's 16-bit length field can express.
  const std::string longest(65535, 'L');
  auto entries =
      testsupport::packageEntries(testsupport::seal(rsa, testsupport::innerArchive({"N/a"})));
  entries.insert(entries.begin(), {.name = longest, .data = bytesOf("x"), .method = 8});
  // The list is now the long name, the key, the data, so begin() + 2 puts the empty name between
  // key and data.
  entries.insert(entries.begin() + 2, {.name = "", .data = bytesOf("y")});
  // The explicit length 6 keeps the NUL and what follows it, where a plain literal would end at
  // "nul". Dropping 6 letters from the long name brings the total back to 65535.
  entries.push_back({.name = std::string("nul\0in", 6) + longest.substr(6), .data = {}});
  const Outcome run = decrypt(writePackage(entries), key, out);
  ASSERT_TRUE(run.result) << run.result.error().message();
  EXPECT_EQ(run.lines, (std::vector<std::string>{
                           "f.Name: " + longest + "\n", "f.Name: encrypted_key.bin\n", "f.Name: \n",
                           "f.Name: encrypted_data.bin\n",
                           "f.Name: " + std::string("nul\0in", 6) + longest.substr(6) + "\n"}));
}

// The name is the folder part of the first entry plus ".zip". "a.txt" has the folder ".", giving
// "..zip"; "../x" has "..", giving "...zip", which is still an ordinary file name inside the
// output folder. The second entry, in Other/, has no say.
TEST_F(DecryptTest, NamesTheFileAfterTheFirstEntry) {
  const std::pair<std::string, std::string> cases[] = {
      {"a.txt", "..zip"}, {"/etc/passwd", "etc.zip"}, {"../x", "...zip"}, {"X//a.txt", "X.zip"}};
  for (const auto& [first, written] : cases) {
    SCOPED_TRACE(first);
    const common::Bytes inner = testsupport::innerArchive({first, "Other/b.txt"});
    const Outcome run = decrypt(dir.write("p.zip", testsupport::hybridZip(rsa, inner)), key, out);
    ASSERT_TRUE(run.result) << run.result.error().message();
    EXPECT_EQ(readFile(out + "/" + written), asText(inner));
    std::remove((out + "/" + written).c_str());
  }
  // A cleaned output folder still names the same place.
  const common::Bytes inner = testsupport::innerArchive({"X/a.txt"});
  // The file is opened through "/./out//", yet the path returned is the tidy one.
  const Outcome run =
      decrypt(dir.write("p.zip", testsupport::hybridZip(rsa, inner)), key, dir.path() + "/./out//");
  ASSERT_TRUE(run.result) << run.result.error().message();
  EXPECT_EQ(*run.result, out + "/X.zip");
}

TEST_F(DecryptTest, LastDuplicateWinsAndEmptyEntryCountsAsFound) {
  const common::Bytes inner = testsupport::innerArchive({"Kept/a.txt"});
  auto parts = testsupport::seal(rsa, inner);
  auto entries = testsupport::packageEntries(parts);
  // An earlier sealed-data entry that would not open, and an earlier key
  // that would not unwrap: the later ones are used.
  entries.insert(entries.begin(),
                 {.name = std::string(core::kSealedDataName), .data = bytesOf("junk")});
  // Inserted in front of the other junk entry, so the order is junk key, junk data, real key, real
  // data: the four lines expected below.
  entries.insert(entries.begin(),
                 {.name = std::string(core::kWrappedKeyName), .data = bytesOf("junk")});
  Outcome run = decrypt(writePackage(entries), key, out);
  ASSERT_TRUE(run.result) << run.result.error().message();
  EXPECT_EQ(readFile(out + "/Kept.zip"), asText(inner));
  EXPECT_EQ(run.lines.size(), 4u);

  // An empty entry now comes last and replaces the sound one. The error must be about its length,
  // not "missing encrypted files", since an entry of no bytes has still been found.
  entries.push_back({.name = std::string(core::kSealedDataName), .data = {}});
  run = decrypt(writePackage(entries), key, out);
  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().message(), "cipher data too short");
}

// The inner archive's directory is read to name the result, but the entry's wrong checksum, 1234,
// is no error: the bytes go out as they were sealed.
TEST_F(DecryptTest, InnerEntriesAreNotChecked) {
  // Sound central directory, damaged entry data: written unchanged.
  common::Bytes inner = testsupport::writeZip(
      {{.name = "D/a.txt", .data = bytesOf("payload"), .method = 8, .crc = 1234}});
  const Outcome run = decrypt(dir.write("p.zip", testsupport::hybridZip(rsa, inner)), key, out);
  ASSERT_TRUE(run.result) << run.result.error().message();
  EXPECT_EQ(readFile(out + "/D.zip"), asText(inner));
}

// Each row fails at its own step while every later step would fail too, so
// the table shows the order in which failures are reported.
struct FailureRow {
  std::string what;
  std::function<std::string(DecryptTest&)> package;  // returns the package path
  // These functions run inside the loop, one row at a time. Many rows write the same package.zip,
  // so building the packages ahead would leave only the last one on disk.
  std::function<std::string(DecryptTest&)> keyPath;
  std::function<std::string(DecryptTest&)> outFolder;
  // A function as well, because several messages contain paths in the running test's temporary
  // folder.
  std::function<std::string(DecryptTest&)> expected;
  // Entries listed before the failure. An entry is listed once its data has been read and checked,
  // so a bad first entry gives 0, and 2 for a sealed package means that the failure came after the
  // whole listing.
  std::size_t lines;
};

// Given to rows that must fail before the key file is opened; if the key were read earlier, its
// "no such file" error would replace the expected one.
std::string missingKey(DecryptTest& t) {
  return t.dir.path() + "/no-such-key.pem";
}
// The same trap for the last step: a row that uses it and expects an earlier error shows that the
// write had not been tried yet.
std::string missingFolder(DecryptTest& t) {
  return t.dir.path() + "/no-such-folder";
}

TEST_F(DecryptTest, FailuresInTheirOrder) {
  // Seals the inner bytes under an AES key of the given size, then lets `change` damage the sealed
  // parts before they are packed. The damage comes after sealing, so the tag doesn't cover it.
  const auto sealedPackage = [](DecryptTest& t, common::ByteView inner, std::size_t aesKeySize,
                                auto&& change) {
    auto parts = testsupport::seal(t.rsa, inner, aesKeySize);
    change(parts);
    return t.dir.write("package.zip", testsupport::writeZip(testsupport::packageEntries(parts)));
  };
  // For rows whose fault lies elsewhere and whose sealed parts stay as they are.
  const auto keep = [](testsupport::SealedParts&) {};
  const common::Bytes soundInner = testsupport::innerArchive({"X/sub/a.txt"});
  // Used as the inner content in rows that fail at an earlier step, so that the check of the inner
  // archive would fail too if it were reached first.
  const common::Bytes notZip = bytesOf("this is no zip archive at all, only text");

  const FailureRow rows[] = {
      {"package missing", [](DecryptTest& t) { return t.dir.path() + "/none.zip"; }, missingKey,
       missingFolder,
       [](DecryptTest& t) {
         return "open " + t.dir.path() + "/none.zip: no such file or directory";
       },
       0},
      {"package is no zip", [](DecryptTest& t) { return t.dir.write("p.zip", "not a zip"); },
       missingKey, missingFolder,
       [](DecryptTest&) -> std::string { return "not a valid zip file"; }, 0},
      {"entry cannot be opened",
       [](DecryptTest& t) {
         // "a" is read and listed; "weird" fails when it is opened, before its own line, which
         // leaves one line.
         return t.writePackage({{.name = "a", .data = bytesOf("x")},
                                {.name = "weird", .data = bytesOf("x"), .method = 12}});
       },
       missingKey, missingFolder,
       [](DecryptTest&) -> std::string { return "unsupported compression method 12"; }, 1},
      {"entry fails its check",
       [](DecryptTest& t) {
         // The wrong checksum ends the call at the first entry. The key entry after it is not
         // reached, and the missing sealed data is not reported.
         return t.writePackage(
             {{.name = "bad", .data = bytesOf("x"), .crc = 99},
              {.name = std::string(core::kWrappedKeyName), .data = bytesOf("k")}});
       },
       missingKey, missingFolder,
       [](DecryptTest&) -> std::string { return "zip entry checksum mismatch"; }, 0},
      {"entries only in a folder",
       [](DecryptTest& t) {
         // Names must match exactly: a folder in front, a leading "./" or different capitals make
         // another entry. The three are listed and only then is the pair found missing.
         return t.writePackage({{.name = "x/encrypted_key.bin", .data = bytesOf("k")},
                                {.name = "./encrypted_data.bin", .data = bytesOf("d")},
                                {.name = "Encrypted_Key.bin", .data = bytesOf("k")}});
       },
       missingKey, missingFolder,
       [](DecryptTest&) -> std::string { return "missing encrypted files"; }, 3},
      {"key file missing", [&](DecryptTest& t) { return sealedPackage(t, notZip, 20, keep); },
       missingKey, missingFolder,
       [](DecryptTest& t) { return "open " + missingKey(t) + ": no such file or directory"; }, 2},
      {"key file of another kind",
       [&](DecryptTest& t) { return sealedPackage(t, notZip, 20, keep); },
       [](DecryptTest& t) { return t.dir.write("rsa.pem", testsupport::pkcs1Pem(t.rsa)); },
       missingFolder, [](DecryptTest&) -> std::string { return "invalid private key format"; }, 2},
      {"wrapped for another key",
       [&](DecryptTest& t) { return sealedPackage(t, notZip, 20, keep); },
       [](DecryptTest& t) {
         // A well-formed key file, so the format check passes and the failure comes from
         // unwrapping: the package's key was wrapped for the fixture's 2048-bit key.
         return t.dir.write("other.pem", testsupport::pkcs8Pem(testsupport::rsaKey(1024)));
       },
       missingFolder,
       [](DecryptTest&) -> std::string {
         return "rsa decryption failed: the private key does not match this package";
       },
       2},
      {"aes key of a wrong size",
       [&](DecryptTest& t) {
         // AES takes keys of 16, 24 or 32 bytes. The sealed data is emptied as well, which shows
         // that the key size is reported before the data's length.
         return sealedPackage(t, notZip, 20, [](auto& parts) { parts.sealedData.clear(); });
       },
       [](DecryptTest& t) { return t.key; }, missingFolder,
       [](DecryptTest&) -> std::string { return "invalid aes key size 20"; }, 2},
      {"sealed data too short",
       [&](DecryptTest& t) {
         // One byte short of the 12-byte nonce that the sealed data starts with.
         return sealedPackage(t, notZip, 32, [](auto& parts) { parts.sealedData.resize(11); });
       },
       [](DecryptTest& t) { return t.key; }, missingFolder,
       [](DecryptTest&) -> std::string { return "cipher data too short"; }, 2},
      {"tag does not verify",
       [&](DecryptTest& t) {
         // The tag is the end of the sealed data, so this flips one of its bits. The plaintext is
         // no zip either, and the tag must be reported first.
         return sealedPackage(t, notZip, 32, [](auto& parts) { parts.sealedData.back() ^= 1; });
       },
       [](DecryptTest& t) { return t.key; }, missingFolder,
       [](DecryptTest&) -> std::string { return "message authentication failed"; }, 2},
      {"inner archive is no zip",
       [&](DecryptTest& t) { return sealedPackage(t, notZip, 16, keep); },
       [](DecryptTest& t) { return t.key; }, missingFolder,
       [](DecryptTest&) -> std::string { return "not a valid zip file"; }, 2},
      {"inner archive has no entries",
       [&](DecryptTest& t) { return sealedPackage(t, testsupport::writeZip({}), 24, keep); },
       [](DecryptTest& t) { return t.key; }, missingFolder,
       [](DecryptTest&) -> std::string { return "failed to detect original folder name"; }, 2},
      {"folder name leads outside",
       [&](DecryptTest& t) {
         // The folder part is "../../x", so the file would be made outside the output folder.
         // Compare "../x", whose folder part \"..\" becomes the harmless name "...zip".
         return sealedPackage(t, testsupport::innerArchive({"../../x/y"}), 32, keep);
       },
       [](DecryptTest& t) { return t.key; }, missingFolder,
       [](DecryptTest&) -> std::string { return "failed to detect original folder name"; }, 2},
      {"folder for the output is missing",
       [&](DecryptTest& t) { return sealedPackage(t, soundInner, 32, keep); },
       [](DecryptTest& t) { return t.key; }, [](DecryptTest& t) { return t.out; },
       [](DecryptTest& t) {
         // The first entry X/sub/a.txt asks for X/sub.zip. The output folder has no X, and the
         // missing folder is reported, not created.
         return "failed to write decrypted zip file: open " + t.out +
                "/X/sub.zip: no such file or directory";
       },
       2},
      {"output folder is missing",
       [&](DecryptTest& t) { return sealedPackage(t, soundInner, 32, keep); },
       [](DecryptTest& t) { return t.key; }, missingFolder,
       [](DecryptTest& t) {
         return "failed to write decrypted zip file: open " + missingFolder(t) +
                "/X/sub.zip: no such file or directory";
       },
       2},
  };

  for (const FailureRow& row : rows) {
    SCOPED_TRACE(row.what);
    // The package is written before the call below works out the other paths, and `expected` is
    // asked only after the call.
    const std::string package = row.package(*this);
    const Outcome run = decrypt(package, row.keyPath(*this), row.outFolder(*this));
    ASSERT_FALSE(run.result) << "wrote " << *run.result;
    EXPECT_EQ(run.result.error().message(), row.expected(*this));
    EXPECT_EQ(run.lines.size(), row.lines);
    // Checked after every row, since the folder is shared by the whole table: a file left by one
    // failure would show at once.
    EXPECT_TRUE(folderEntries(out).empty());
  }
}

// The inner name needs a folder X that isn't there, so the write fails at the open. The outer
// message must be the fixed prefix followed by the message of the error it carries as its cause.
TEST_F(DecryptTest, WriteFailureWrapsItsCause) {
  const common::Bytes inner = testsupport::innerArchive({"X/sub/a.txt"});
  const Outcome run = decrypt(dir.write("p.zip", testsupport::hybridZip(rsa, inner)), key, out);
  ASSERT_FALSE(run.result);
  // Fatal, because the next check dereferences the cause.
  ASSERT_NE(run.result.error().cause(), nullptr);
  EXPECT_EQ(run.result.error().message(),
            "failed to write decrypted zip file: " + run.result.error().cause()->message());
}

TEST_F(DecryptTest, ReplacesExistingFileKeepingItsMode) {
  const common::Bytes inner = testsupport::innerArchive({"R/a.txt"});
  const std::string target = out + "/R.zip";
  testsupport::writeFile(target, bytesOf("old content"));
  // Differs from the 0644 that a new file gets under the common umask of 022, so a mode that was
  // not carried over would show.
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);

  const Outcome run = decrypt(dir.write("p.zip", testsupport::hybridZip(rsa, inner)), key, out);
  ASSERT_TRUE(run.result) << run.result.error().message();
  EXPECT_EQ(readFile(target), asText(inner));
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  // The mask drops the file type and keeps the permission, set-id and sticky bits.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(folderEntries(out), std::set<std::string>{"R.zip"});
}

TEST_F(DecryptTest, NewFileFollowsTheUmask) {
  const common::Bytes inner = testsupport::innerArchive({"N/a.txt"});
  const std::string package = dir.write("p.zip", testsupport::hybridZip(rsa, inner));
  // A new file asks for 0666 less the umask: 022 leaves 0644 and 077 leaves 0600.
  for (const auto& [mask, mode] : {std::pair{022u, 0644u}, std::pair{077u, 0600u}}) {
    // The umask belongs to the whole process, so it is put back straight after the call, before an
    // assertion can leave the test.
    const mode_t old = umask(mask);
    const Outcome run = decrypt(package, key, out);
    umask(old);
    ASSERT_TRUE(run.result) << run.result.error().message();
    struct stat st {};
    ASSERT_EQ(stat((out + "/N.zip").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode);
    // Otherwise the second round would replace a file, which keeps the old file's mode, and the
    // new umask would not be seen.
    std::remove((out + "/N.zip").c_str());
  }
}

// A package named as its own content would be (d/Report.zip holding
// Report/...), decrypted into its own folder: the write is refused, for the
// package by any path and by any other name for it, and the package stays
// whole. A symbolic link of that name is only a name, and is replaced.
TEST_F(DecryptTest, RefusesToReplaceThePackageBeingRead) {
  // The first entry makes the result Report.zip, the very name the package has in the output
  // folder.
  const common::Bytes inner = testsupport::innerArchive({"Report/summary.txt"});
  const common::Bytes bytes = testsupport::hybridZip(rsa, inner);
  const std::string package = out + "/Report.zip";
  const std::string refused =
      "failed to write decrypted zip file: it would replace the package being read";
  struct Row {
    const char* what;
    std::string packagePath;
    std::string outFolder;
  };
  // Needed by the row that goes through other/../out, since the system resolves that path one
  // folder at a time.
  ASSERT_EQ(mkdir((dir.path() + "/other").c_str(), 0755), 0);
  const Row rows[] = {
      {"the package in the output folder", package, out},
      {"another path to it", dir.path() + "/other/../out/./Report.zip", out + "/"},
      {"through a link to the folder", dir.path() + "/link/Report.zip", out},
      {"another name for it", dir.path() + "/other/p.zip", out},
  };
  ASSERT_EQ(symlink(out.c_str(), (dir.path() + "/link").c_str()), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Every row starts from a fresh package, so damage done in one can't carry over to the next.
    testsupport::writeFile(package, bytes);
    std::remove((dir.path() + "/other/p.zip").c_str());
    // A hard link is a second name for the same file, so comparing paths would not find the clash.
    // The old link is removed first because link() fails on a name that exists.
    ASSERT_EQ(link(package.c_str(), (dir.path() + "/other/p.zip").c_str()), 0);
    const Outcome run = decrypt(row.packagePath, key, row.outFolder);
    ASSERT_FALSE(run.result) << "wrote " << *run.result;
    EXPECT_EQ(run.result.error().message(), refused);
    EXPECT_EQ(readFile(package), asText(bytes));
    EXPECT_EQ(folderEntries(out), std::set<std::string>{"Report.zip"});
  }
  std::remove(package.c_str());
  std::remove((dir.path() + "/other/p.zip").c_str());
  // From here the package lies in another folder and Report.zip is only a symbolic link to it.
  // Reading follows the link, while writing puts a regular file in the link's place.
  const std::string elsewhere = dir.write("p.zip", bytes);
  ASSERT_EQ(symlink(elsewhere.c_str(), package.c_str()), 0);
  const Outcome run = decrypt(package, key, out);
  ASSERT_TRUE(run.result) << run.result.error().message();
  EXPECT_EQ(readFile(package), asText(inner));
  // Had the write followed the link, the package itself would now hold the inner archive.
  EXPECT_EQ(readFile(elsewhere), asText(bytes));
}

TEST_F(DecryptTest, FailedWriteLeavesTheOldFileWhole) {
  // A file size limit makes the write itself fail part way, as a full disk would.
  common::Bytes big(256 * 1024);
  // Fills the buffer with varied bytes; stored in the inner archive, they make it at least 256
  // KiB, four times the limit set below.
  for (std::size_t i = 0; i < big.size(); ++i) {
    big[i] = static_cast<std::uint8_t>(i * 7919 >> 3);
  }
  const common::Bytes inner =
      testsupport::writeZip({{.name = "B/big.bin", .data = big, .method = 0}});
  const std::string package = dir.write("p.zip", testsupport::hybridZip(rsa, inner));
  const std::string target = out + "/B.zip";
  testsupport::writeFile(target, bytesOf("old content"));

  // Declared outside the block, so the outcome can be checked once the limit is gone.
  Outcome run{common::fail("not run"), {}};
  {
    // Taken after the package and the old file are written, and held for the call alone, so that
    // the limit hits only the decryption's output.
    const testsupport::FileSizeLimit limit(64 * 1024);
    ASSERT_TRUE(limit.applied());
    run = decrypt(package, key, out);
  }

  ASSERT_FALSE(run.result);
  EXPECT_EQ(run.result.error().message(),
            "failed to write decrypted zip file: write " + out + ": file too large");
  EXPECT_EQ(readFile(target), "old content");
  // The old file alone remains, without the partly written new one.
  EXPECT_EQ(folderEntries(out), std::set<std::string>{"B.zip"});
}

// A write that fails part way leaves the writer handing what it could not
// write to the plaintext's tail; an opening that then fails as well (a bad
// tag, a read error, a stop) must end with its own error alone, the writer
// gone before the tail it feeds, and leave nothing.
TEST_F(DecryptTest, AWriteFailingPartWayThenAFailedOpeningEndsCleanly) {
  // At 3,000,000 bytes this is far past the 1 MiB limit below, so writing fails while much of the
  // data is still to be opened.
  const common::Bytes inner = testsupport::writeZip(
      {{.name = "W/big.bin", .data = testsupport::randomBytes(3'000'000), .method = 0}});
  struct Row {
    const char* what;
    bool tamper;
    bool truncate;  // the package loses its last bytes once it has been listed
    bool stop;
    std::string expected;
  };
  const Row rows[] = {
      {"a flipped tag", true, false, false, "message authentication failed"},
      {"a read error", false, true, false,
       "read " + dir.path() + "/package.zip: unexpected end of file"},
      {"a stop", false, false, true, "decryption cancelled"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto parts = testsupport::seal(rsa, inner);
    if (row.tamper) {
      parts.sealedData.back() ^= 0x01;
    }
    // Written again for every row, which also restores the length after the row that truncates it.
    const std::string package = writePackage(testsupport::packageEntries(parts));
    std::stop_source stop;
    core::DecryptOptions options;
    options.stop = stop.get_token();
    options.writeLine = [&](std::string_view line) {
      // This line comes after the first pass has read and checked the entry, so the cut is met
      // when the data is read again to be opened. Any earlier and the listing itself would fail.
      if (row.truncate && line == "f.Name: encrypted_data.bin\n") {
        // Leaves 2,000,000 bytes of a package of more than 3,000,000, so the end is met beyond the
        // point where writing failed.
        ASSERT_EQ(truncate(package.c_str(), 2'000'000), 0);
      }
    };
    options.progress = [&](std::uint64_t done, std::uint64_t) {
      // 2,500,000 is well beyond the limit of 1,048,576 bytes, so the stop falls in the stretch
      // that can no longer be written.
      if (row.stop && done > 2'500'000) {
        stop.request_stop();
      }
    };
    common::Result<std::string> done = common::fail("not run");
    {
      const testsupport::FileSizeLimit limit(1 << 20);
      ASSERT_TRUE(limit.applied());
      done = core::decryptHybridZip(package, key, out, options);
    }
    ASSERT_FALSE(done) << "wrote " << *done;
    // The opening's error stands alone: the "file too large" of the failed write must not take its
    // place.
    EXPECT_EQ(done.error().message(), row.expected);
    EXPECT_TRUE(folderEntries(out).empty());
  }
}

// With no file to be made anywhere (no output folder, no temporary folder),
// the plaintext is kept in memory, and the failures still come in their
// order: the tag, then the inner archive, then the write.
TEST_F(DecryptTest, NoFileAnywhereKeepsThePlaintextInMemory) {
  struct Row {
    const char* what;
    common::Bytes inner;
    bool tamper;
    std::string expected;
  };
  const Row rows[] = {
      {"a sound package fails only at the write", testsupport::innerArchive({"M/a.txt"}), false,
       "failed to write decrypted zip file: open " + dir.path() +
           "/none/M.zip: no such file or directory"},
      {"a tampered tag comes first", testsupport::innerArchive({"M/a.txt"}), true,
       "message authentication failed"},
      {"an inner archive that is no zip comes next", bytesOf("no zip archive here, only text"),
       false, "not a valid zip file"},
  };
  // Held for the whole test. Together with the missing output folder it takes away both places
  // where a file for the plaintext could be made.
  const TemporaryFolderIs noTemporaryFolder(dir.path() + "/no-temporary-folder");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    auto parts = testsupport::seal(rsa, row.inner, 32);
    // This row's inner archive and missing output folder match the sound row's, so the tag alone
    // decides which error is reported.
    if (row.tamper) {
      parts.sealedData.back() ^= 0x01;
    }
    const std::string package =
        dir.write("p.zip", testsupport::writeZip(testsupport::packageEntries(parts)));
    const Outcome run = decrypt(package, key, dir.path() + "/none");
    ASSERT_FALSE(run.result) << "wrote " << *run.result;
    EXPECT_EQ(run.result.error().message(), row.expected);
    // Shows that neither of the two missing folders was created and that no file was dropped
    // beside the package.
    EXPECT_EQ(folderEntries(dir.path()), (std::set<std::string>{"key.pem", "out", "p.zip"}));
  }
}

// A throw while the sealed data is opened (here from the progress report;
// in the field an allocation for the plaintext kept in memory) ends the
// call with an error while the read-ahead thread still runs, and leaves
// nothing behind, wherever the plaintext was going.
TEST_F(DecryptTest, AThrowWhileOpeningTheSealedDataEndsWithAnError) {
  const common::Bytes inner = testsupport::writeZip(  // more than one chunk
      {{.name = "T/a.txt", .data = common::Bytes(std::size_t{9} << 20, 0x5a), .method = 0}});
  const std::string package = dir.write("p.zip", testsupport::hybridZip(rsa, inner));
  const std::string none = dir.path() + "/none";
  // In the first case the temporary folder is the test's own folder, so a file left there would
  // show in the listing at the end of the loop.
  for (const auto& [what, outFolder, temporary] :
       {std::tuple{"plaintext in a file", out, dir.path()},
        std::tuple{"plaintext in memory", none, dir.path() + "/no-temporary-folder"}}) {
    SCOPED_TRACE(what);
    const TemporaryFolderIs temporaryFolder(temporary);
    core::DecryptOptions options;
    options.writeLine = [](std::string_view) {};
    // Throws at the first report, while data is still to come.
    options.progress = [](std::uint64_t, std::uint64_t) { throw std::bad_alloc(); };
    auto done = core::decryptHybridZip(package, key, outFolder, options);
    ASSERT_FALSE(done) << "wrote " << *done;
    // The exception doesn't leave the call; std::bad_alloc comes back as an ordinary error with
    // this text.
    EXPECT_EQ(done.error().message(), "out of memory");
    EXPECT_TRUE(folderEntries(out).empty());
    EXPECT_EQ(folderEntries(dir.path()), (std::set<std::string>{"key.pem", "out", "p.zip"}));
  }
}

// With no thread to spare, the writer and the read-ahead work on the
// calling thread: the plaintext going to a file or kept in memory, the
// package decrypts as it does with threads. Run in a child that may start
// no thread at all: an unprivileged user's process limit of one. As root
// the child first becomes nobody, as the limit does not bind root.
TEST_F(DecryptTest, DecryptsWithNoThreadToSpare) {
  const common::Bytes inner = testsupport::writeZip(  // more than one chunk
      {{.name = "N/a.bin", .data = testsupport::randomBytes(std::size_t{3} << 20), .method = 0}});
  const std::string package = dir.write("p.zip", testsupport::hybridZip(rsa, inner, 8));
  // When the child gives up root it must still enter the folder, create files in the output
  // folder, and read the package and the key, so these are opened to other users.
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(chmod(out.c_str(), 0777), 0);
  ASSERT_EQ(chmod(package.c_str(), 0644), 0);
  ASSERT_EQ(chmod(key.c_str(), 0644), 0);
  const std::string none = dir.path() + "/none";
  for (const auto& [outFolder, expected] :
       {std::pair{out, "wrote " + out + "/N.zip"},
        std::pair{none, "failed to write decrypted zip file: open " + none +
                            "/N.zip: no such file or directory"}}) {
    SCOPED_TRACE(expected);
    // The change of user and the process limit can't be undone, so they happen in the child that
    // GoogleTest starts. The group is changed before the user, as that still needs root. Exit
    // codes 2 and 3 mark a set-up step that failed and so can't pass for a success; the outcome
    // itself travels through stderr, which is matched against `expected`.
    EXPECT_EXIT(
        {
          const TemporaryFolderIs noTemporaryFolder(dir.path() + "/no-temporary-folder");
          if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) {
            _exit(2);
          }
          rlimit one{};
          one.rlim_cur = one.rlim_max = 1;
          if (setrlimit(RLIMIT_NPROC, &one) != 0) {
            _exit(3);
          }
          const Outcome run = decrypt(package, key, outFolder);
          std::fputs(
              run.result ? ("wrote " + *run.result).c_str() : run.result.error().message().c_str(),
              stderr);
          _exit(0);
        },
        testing::ExitedWithCode(0), expected);
  }
  // The first round's file, written by the child, is still there: the second round aimed at the
  // missing folder and must have left this one alone.
  EXPECT_EQ(readFile(out + "/N.zip"), asText(inner));
  EXPECT_EQ(folderEntries(out), std::set<std::string>{"N.zip"});
}

// The two calls share the key file and the output folder but write different names. One package is
// deflated and the other stored, so both ways of reading run side by side.
TEST_F(DecryptTest, TwoDecryptsAtOnce) {
  const common::Bytes first = testsupport::innerArchive({"First/a.txt"});
  const common::Bytes second = testsupport::innerArchive({"Second/b.txt"});
  const std::string p1 = dir.write("p1.zip", testsupport::hybridZip(rsa, first, 8));
  const std::string p2 = dir.write("p2.zip", testsupport::hybridZip(rsa, second, 0));
  // From the second round on, each call also replaces the file that the round before it wrote.
  for (int round = 0; round < 4; ++round) {
    Outcome r1{common::fail("not run"), {}};
    Outcome r2{common::fail("not run"), {}};
    std::thread t1([&] { r1 = decrypt(p1, key, out); });
    std::thread t2([&] { r2 = decrypt(p2, key, out); });
    // Both threads must have ended before their outcomes are read, as nothing else orders those
    // accesses.
    t1.join();
    t2.join();
    ASSERT_TRUE(r1.result) << r1.result.error().message();
    ASSERT_TRUE(r2.result) << r2.result.error().message();
  }
  EXPECT_EQ(readFile(out + "/First.zip"), asText(first));
  EXPECT_EQ(readFile(out + "/Second.zip"), asText(second));
  EXPECT_EQ(folderEntries(out), (std::set<std::string>{"First.zip", "Second.zip"}));
}

}  // namespace

TEST_F(DecryptTest, StopsWhenAskedAndReportsProgressOfTheSealedData) {
  const common::Bytes inner = testsupport::writeZip(  // more than one chunk
      {{.name = "Big/a.txt", .data = common::Bytes(std::size_t{3} << 20, 0x5a)}});
  const std::string package = dir.write("p.zip", testsupport::hybridZip(rsa, inner));

  std::vector<std::pair<std::uint64_t, std::uint64_t>> reports;
  core::DecryptOptions options;
  options.writeLine = [](std::string_view) {};
  // Records every report, so that both their number and the last one can be checked.
  options.progress = [&](std::uint64_t at, std::uint64_t total) {
    reports.emplace_back(at, total);
  };
  auto done = core::decryptHybridZip(package, key, out, options);
  ASSERT_TRUE(done) << done.error().message();
  ASSERT_GE(reports.size(), 2u);
  // The total counts the sealed data, not the plaintext: 12 bytes of nonce and 16 of tag come on
  // top of the inner archive, hence 28.
  EXPECT_EQ(reports.back().first, inner.size() + 28);
  EXPECT_EQ(reports.back().second, inner.size() + 28);
  // Clears the folder, so the check for no file below speaks of the cancelled calls alone.
  std::remove(done->c_str());

  // A stop asked for mid-way, and one asked for before the call: no file.
  for (const bool early : {false, true}) {
    SCOPED_TRACE(early);
    // A new source for each round, because a stop once asked for can't be taken back.
    std::stop_source stop;
    if (early) {
      stop.request_stop();
    }
    options.stop = stop.get_token();
    // Asks at the first report. In the early round the stop is already set, and asking again
    // changes nothing.
    options.progress = [&](std::uint64_t, std::uint64_t) { stop.request_stop(); };
    auto cancelled = core::decryptHybridZip(package, key, out, options);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().message(), "decryption cancelled");
    EXPECT_TRUE(folderEntries(out).empty());
  }
}
