// Where unauthenticated plaintext goes: a file in the output folder, else
// in the temporary folder, else memory, which keeps only the archive's
// tail. Whichever way it went, the inner archive's checks come before a
// write failure, and a failure names the folder it happened in.
#include "core/plaintext.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>

#include "core/decrypt.hpp"
#include "core/slice_pool.hpp"
#include "tests/support/files.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/package.hpp"
#include "tests/support/zip_writer.hpp"

namespace {

using testsupport::TempDir;
using testsupport::ZipWriterEntry;

using testsupport::TemporaryFolderIs;

// An archive whose first entry is `first`, with `content` bytes in it and
// `more` further entries with 60-byte names, so its directory ends up
// about 100 bytes per entry long.
common::Bytes archive(const std::string& first, std::size_t content, std::size_t more) {
  std::vector<ZipWriterEntry> entries{{.name = first, .data = testsupport::randomBytes(content)}};
  for (std::size_t i = 0; i < more; ++i) {
    std::string name = "X/" + std::to_string(i) + "-";
    name.resize(60, 'n');
    entries.push_back({.name = name});
  }
  return testsupport::writeZip(entries);
}

void appendInPieces(core::Plaintext& plaintext, const common::Bytes& bytes) {
  for (std::size_t at = 0; at < bytes.size(); at += 65536) {
    plaintext.append(
        common::ByteView(bytes).subspan(at, std::min<std::size_t>(65536, bytes.size() - at)));
  }
}

// Neither folder exists, so memory takes the plaintext, up to a bound of
// 128 KiB here: what lies before the archive's last 128 KiB is not kept.
TEST(Plaintext, NoFileAnywhereKeepsTheTailUpToTheBound) {
  struct Row {
    std::string what;
    common::Bytes archive;
    std::string closeError;  // with "DIR" for the test's folder; empty: closes
    std::string firstName;
    std::string commitError;
  };
  const Row rows[] = {
      {"an archive within the bound", archive("X/a", 1000, 0), "", "X/a",
       "open DIR/out/X.zip: no such file or directory"},
      {"a large archive, its directory within the bound", archive("X/a", 1 << 20, 10), "", "X/a",
       "open DIR/out/X.zip: no such file or directory"},
      {"a name that climbs out, in a large archive", archive("../../x/y", 1 << 20, 10), "",
       "../../x/y", ""},
      {"a directory beyond the bound", archive("X/a", 1 << 20, 2000),
       "open DIR/out: no such file or directory", "", ""},
  };
  for (const auto& [row, sliced] : {std::pair{rows[0], false}, std::pair{rows[1], false},
                                    std::pair{rows[0], true}, std::pair{rows[1], true}}) {
    SCOPED_TRACE(row.what + (sliced ? ", in slices" : ""));
    TempDir dir;
    const TemporaryFolderIs nowhere(dir.path() + "/tmp");
    const auto withDir = [&dir](std::string text) {
      if (const std::size_t at = text.find("DIR"); at != std::string::npos) {
        text.replace(at, 3, dir.path());
      }
      return text;
    };
    core::Plaintext plaintext(dir.path() + "/out", std::nullopt, 128 << 10);
    appendInPieces(plaintext, row.archive);
    auto closed = plaintext.close();
    if (!row.closeError.empty()) {
      ASSERT_FALSE(closed) << "closed, though the directory was not kept";
      EXPECT_EQ(closed.error().message(), withDir(row.closeError));
      continue;
    }
    ASSERT_TRUE(closed) << closed.error().message();
    auto first = plaintext.firstEntry();
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(*first);
    EXPECT_EQ((*first)->name, row.firstName);
    if (row.commitError.empty()) {
      continue;  // the caller refuses the name before it would commit
    }
    auto target = core::outputTarget(dir.path() + "/out", core::directoryPart(row.firstName));
    ASSERT_TRUE(target) << target.error().message();
    auto committed = plaintext.commit(*target);
    ASSERT_FALSE(committed) << "written with no output folder";
    EXPECT_EQ(committed.error().message(), withDir(row.commitError));
    EXPECT_TRUE(testsupport::folderEntries(dir.path()).empty());
  }
}

// A temporary folder that fills up part way (here a file size limit, in a
// child process): the failure names that folder, and it comes after the
// inner archive's checks, as every write failure does. The same with a
// pool that would open the sealed data in slices.
TEST(Plaintext, SpillThatFailsPartWayNamesItsFolderAndComesLast) {
  struct Row {
    std::string what;
    std::string first;
    std::string error;  // with "DIR" for the test's folder
  };
  const Row rows[] = {
      {"a sound archive", "X/a",
       "failed to write decrypted zip file: write DIR/tmp: file too large"},
      {"a name that climbs out", "../../x/y", "failed to detect original folder name"},
  };
  for (const auto& [row, sliced] : {std::pair{rows[0], false}, std::pair{rows[1], false},
                                    std::pair{rows[0], true}, std::pair{rows[1], true}}) {
    SCOPED_TRACE(row.what + (sliced ? ", in slices" : ""));
    EVP_PKEY* rsa = testsupport::rsaKey(1024);
    TempDir dir;
    ASSERT_EQ(mkdir((dir.path() + "/tmp").c_str(), 0700), 0);
    const std::string key = dir.write("key.pem", testsupport::pkcs8Pem(rsa));
    const std::string package =
        dir.write("package.zip", testsupport::hybridZip(rsa, archive(row.first, 1 << 20, 10)));
    std::string expected = row.error;
    if (const std::size_t at = expected.find("DIR"); at != std::string::npos) {
      expected.replace(at, 3, dir.path());
    }
    EXPECT_EXIT(
        {
          const TemporaryFolderIs spill(dir.path() + "/tmp");
          std::signal(SIGXFSZ, SIG_IGN);
          rlimit limit{};
          limit.rlim_cur = limit.rlim_max = 256 << 10;
          if (setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            std::fputs("setrlimit failed", stderr);
            _exit(1);
          }
          core::DecryptOptions options;
          options.writeLine = [](std::string_view) {};
          std::optional<core::SlicePool> pool;
          if (sliced) {
            pool.emplace(4);
            options.pool = &*pool;
            options.slices.slice = 64 << 10;
            options.slices.chunk = 16 << 10;
            options.slicingThreshold = 256 << 10;
          }
          auto result = core::decryptHybridZip(package, key, dir.path() + "/out", options);
          const std::string got = result ? "wrote " + *result : result.error().message();
          if (got != expected) {
            std::fputs(("got: " + got).c_str(), stderr);
            _exit(1);
          }
          _exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_TRUE(testsupport::folderEntries(dir.path() + "/tmp").empty());
  }
}

}  // namespace
