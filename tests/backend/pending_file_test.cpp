#include "backend/core/pending_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <set>

#include "tests/support/files.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/zip_writer.hpp"

namespace {

using backend::PendingFile;
using testsupport::folderEntries;
using testsupport::readFile;

// A file system without O_TMPFILE gets a named temporary file: until it is
// complete, it holds unauthenticated plaintext, so no one else may read it.
TEST(PendingFile, NamedTemporaryFileIsPrivateUntilCommitted) {
  testsupport::TempDir dir;
  const mode_t old = umask(022);
  const common::UniqueFd folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  auto file = PendingFile::create(folder.get(), "t", PendingFile::Naming::named);
  ASSERT_TRUE(file) << file.error().message();
  struct stat st {};
  ASSERT_EQ(fstat(file->descriptor(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const auto temporary = folderEntries(dir.path());
  ASSERT_EQ(temporary.size(), 1u);
  EXPECT_TRUE(temporary.begin()->starts_with(".velmora-"));

  ASSERT_TRUE(file->write(testsupport::asBytes("done")));
  const backend::OutputTarget target{dir.path(), "T.zip", dir.path() + "/T.zip"};
  ASSERT_TRUE(file->commit(target));
  umask(old);
  ASSERT_EQ(stat(target.path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  EXPECT_EQ(folderEntries(dir.path()), std::set<std::string>{"T.zip"});
}

// What a process that must end at once relies on: the named temporary file
// is gone, the old target stays whole, and nothing can replace it any more.
// Run in a child, since abandoning is for the rest of the process's life.
TEST(PendingFile, AbandonRemovesNamedFilesAndFreezesTargets) {
  testsupport::TempDir dir;
  const std::string old = dir.path() + "/T.zip";
  testsupport::writeFile(old, testsupport::asBytes("old content"));
  EXPECT_EXIT(
      {
        const common::UniqueFd folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY));
        auto file = PendingFile::create(folder.get(), "t", PendingFile::Naming::named);
        if (!file || !file->write(testsupport::asBytes("new")) ||
            folderEntries(dir.path()).size() != 2) {
          _exit(2);
        }
        backend::abandonPendingFiles();
        if (folderEntries(dir.path()) != std::set<std::string>{"T.zip"}) {
          _exit(3);
        }
        if (file->commit({dir.path(), "T.zip", old}) || readFile(old) != "old content") {
          _exit(4);
        }
        if (PendingFile::create(folder.get(), "t", PendingFile::Naming::named)) {
          _exit(5);
        }
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
  EXPECT_EQ(readFile(old), "old content");
}

}  // namespace
