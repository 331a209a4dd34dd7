// Packages built as an attacker would build them: every byte, the inner
// archive's names included, is chosen by whoever holds the public key.
// Each row is one way in, with the smallest package that shows it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <thread>

#include "backend/core/decrypt.hpp"
#include "backend/core/output_name.hpp"
#include "backend/core/private_key.hpp"
#include "tests/support/files.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"

namespace {

using testsupport::folderEntries;
using testsupport::readFile;
using testsupport::TempDir;

// Whether any open descriptor of this process names a file in `folder`.
bool holdsFileIn(const std::string& folder) {
  for (const std::string& fd : folderEntries("/proc/self/fd")) {
    char target[4096];
    const ssize_t length = readlink(("/proc/self/fd/" + fd).c_str(), target, sizeof target - 1);
    if (length > 0 &&
        std::string(target, static_cast<std::size_t>(length)).starts_with(folder + "/")) {
      return true;
    }
  }
  return false;
}

// A fresh folder per row, with a key file and an empty output folder.
struct Place {
  EVP_PKEY* rsa = testsupport::rsaKey(1024);
  TempDir dir;
  std::string out = dir.path() + "/out";
  std::string key = dir.write("key.pem", testsupport::pkcs8Pem(rsa));
  std::vector<std::string> lines;
  bool spilled = false;
  std::jthread keyWriter;

  Place() { EXPECT_EQ(mkdir(out.c_str(), 0755), 0); }

  std::string package(const common::Bytes& inner) {
    return dir.write("package.zip", testsupport::hybridZip(rsa, inner));
  }
};

// What a row runs: the package, the key file, the output folder, and
// anything to watch while the decryption runs.
struct Attempt {
  std::string package;
  std::string key;
  std::string out;
  backend::ProgressReport progress;
};

struct HostileRow {
  std::string what;
  std::function<Attempt(Place&)> make;
  std::function<std::string(Place&)> expected;                    // the error; empty for a success
  std::function<void(Place&, const std::string& written)> check;  // what else holds
};

std::string none(Place&) {
  return {};
}

TEST(HostilePackages, EachWayInIsClosed) {
  const HostileRow rows[] = {
      {"nul byte in the first name",
       [](Place& t) {
         return Attempt{t.package(testsupport::innerArchive({std::string(".bashrc\0/x", 10)})),
                        t.key,
                        t.out,
                        {}};
       },
       [](Place&) { return std::string(backend::kNulInNameText); },
       [](Place& t, const std::string&) { EXPECT_TRUE(folderEntries(t.out).empty()); }},

      {"symbolic link in the package's part of the path",
       [](Place& t) {
         EXPECT_EQ(mkdir((t.dir.path() + "/elsewhere").c_str(), 0755), 0);
         EXPECT_EQ(symlink((t.dir.path() + "/elsewhere").c_str(), (t.out + "/sub").c_str()), 0);
         return Attempt{t.package(testsupport::innerArchive({"sub/evil/x"})), t.key, t.out, {}};
       },
       [](Place& t) {
         return "failed to write decrypted zip file: open " + t.out +
                "/sub/evil.zip: path leads through a symbolic link";
       },
       [](Place& t, const std::string&) {
         EXPECT_TRUE(folderEntries(t.dir.path() + "/elsewhere").empty());
         EXPECT_EQ(folderEntries(t.out), std::set<std::string>{"sub"});
       }},

      {"a real subfolder is still written into",
       [](Place& t) {
         EXPECT_EQ(mkdir((t.out + "/sub").c_str(), 0755), 0);
         return Attempt{t.package(testsupport::innerArchive({"sub/ok/x"})), t.key, t.out, {}};
       },
       none,
       [](Place& t, const std::string& written) {
         EXPECT_EQ(written, t.out + "/sub/ok.zip");
         EXPECT_EQ(folderEntries(t.out + "/sub"), std::set<std::string>{"ok.zip"});
       }},

      {"deflate bomb as the wrapped key",
       [](Place& t) {
         auto entries = testsupport::packageEntries(
             testsupport::seal(t.rsa, testsupport::innerArchive({"X/a"})));
         entries[0] = {.name = "encrypted_key.bin", .data = common::Bytes(8 << 20, 0), .method = 8};
         return Attempt{
             t.dir.write("package.zip", testsupport::writeZip(entries)), t.key, t.out, {}};
       },
       [](Place& t) {
         // The error an over-long ciphertext gets, whatever its length.
         auto key = backend::loadPrivateKey(t.key);
         return backend::decryptRSA(*key, common::Bytes(8 << 20, 0)).error().message();
       },
       [](Place& t, const std::string&) { EXPECT_EQ(t.lines.size(), 2u); }},

      {"records that share their data",
       [](Place& t) {
         common::Bytes zip = testsupport::hybridZip(t.rsa, testsupport::innerArchive({"X/a"}));
         // The second central record points at the first entry's header.
         const std::size_t end = zip.size() - 22;
         const std::size_t directory = zip[end + 16] | (zip[end + 17] << 8) | (zip[end + 18] << 16);
         const std::size_t second = directory + 46 + std::string("encrypted_key.bin").size();
         std::fill_n(zip.begin() + static_cast<std::ptrdiff_t>(second + 42), 4, 0);
         return Attempt{t.dir.write("package.zip", zip), t.key, t.out, {}};
       },
       [](Place&) -> std::string { return "overlapping zip entries"; },
       [](Place& t, const std::string&) { EXPECT_TRUE(t.lines.empty()); }},

      {"no output folder: the plaintext spills to the temporary folder",
       [](Place& t) {
         const std::string spill = t.dir.path() + "/spill";
         EXPECT_EQ(mkdir(spill.c_str(), 0700), 0);
         setenv("TMPDIR", spill.c_str(), 1);
         return Attempt{
             t.package(testsupport::innerArchive({"X/a"})), t.key, t.dir.path() + "/none",
             [&t, spill](std::uint64_t, std::uint64_t) { t.spilled |= holdsFileIn(spill); }};
       },
       [](Place& t) {
         return "failed to write decrypted zip file: open " + t.dir.path() +
                "/none/X.zip: no such file or directory";
       },
       [](Place& t, const std::string&) {
         EXPECT_TRUE(t.spilled);
         EXPECT_TRUE(folderEntries(t.dir.path() + "/spill").empty());
       }},

      {"key file past the bound",
       [](Place& t) {
         return Attempt{t.package(testsupport::innerArchive({"X/a"})),
                        t.dir.write("huge.pem", std::string((16 << 20) + 1, ' ')),
                        t.out,
                        {}};
       },
       [](Place& t) { return "read " + t.dir.path() + "/huge.pem: file too large"; },
       [](Place& t, const std::string&) { EXPECT_TRUE(folderEntries(t.out).empty()); }},

      {"key file through a FIFO still works",
       [](Place& t) {
         const std::string fifo = t.dir.path() + "/key.fifo";
         EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
         t.keyWriter = std::jthread([fifo, pem = testsupport::pkcs8Pem(t.rsa)] {
           std::ofstream(fifo, std::ios::binary) << pem;
         });
         return Attempt{t.package(testsupport::innerArchive({"F/a"})), fifo, t.out, {}};
       },
       none, [](Place& t, const std::string& written) { EXPECT_EQ(written, t.out + "/F.zip"); }},

      {"setuid target: only the permission bits carry over",
       [](Place& t) {
         testsupport::writeFile(t.out + "/S.zip", testsupport::asBytes("old"));
         EXPECT_EQ(chmod((t.out + "/S.zip").c_str(), 04555), 0);
         return Attempt{t.package(testsupport::innerArchive({"S/a"})), t.key, t.out, {}};
       },
       none,
       [](Place&, const std::string& written) {
         struct stat st {};
         ASSERT_EQ(stat(written.c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 07777, 0555u);
         EXPECT_NE(readFile(written), "old");
       }},
  };

  for (const HostileRow& row : rows) {
    SCOPED_TRACE(row.what);
    const char* tmpdir = std::getenv("TMPDIR");
    const std::optional<std::string> savedTmpdir =
        tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
    Place place;
    Attempt run = row.make(place);
    backend::DecryptOptions options;
    options.writeLine = [&place](std::string_view line) { place.lines.emplace_back(line); };
    options.progress = run.progress;
    auto result = backend::decryptHybridZip(run.package, run.key, run.out, options);
    place.keyWriter = {};
    if (savedTmpdir) {
      setenv("TMPDIR", savedTmpdir->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    const std::string expected = row.expected(place);
    if (expected.empty()) {
      EXPECT_TRUE(result) << result.error().message();
    } else if (result) {
      ADD_FAILURE() << "wrote " << *result;
    } else {
      EXPECT_EQ(result.error().message(), expected);
    }
    row.check(place, result.value_or(""));
  }
}

}  // namespace
