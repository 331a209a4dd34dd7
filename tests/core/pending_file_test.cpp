#include "core/pending_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/keys.hpp"
#include "tests/support/no_unnamed_files.hpp"
#include "tests/support/zip_writer.hpp"

namespace {

using core::PendingFile;
using testsupport::folderEntries;
using testsupport::readFile;

// Runs `body` in a child process on a file system without unnamed files
// (O_TMPFILE), where PendingFile falls back to a named temporary file. The
// body returns what went wrong, or nothing; the child's standard error
// shows it.
void withoutUnnamedFiles(const std::function<std::string()>& body) {
  EXPECT_EXIT(
      {
        if (!testsupport::refuseUnnamedFiles()) {
          std::fputs("seccomp filter refused", stderr);
          _exit(1);
        }
        const std::string failure = body();
        if (!failure.empty()) {
          std::fputs(failure.c_str(), stderr);
          _exit(1);
        }
        _exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// A file system without O_TMPFILE gets a named temporary file: until it is
// complete, it holds unauthenticated plaintext, so no one else may read it.
TEST(PendingFile, NamedTemporaryFileIsPrivateUntilCommitted) {
  testsupport::TempDir dir;
  withoutUnnamedFiles([&]() -> std::string {
    umask(022);
    const common::UniqueFd folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    auto file = PendingFile::create(folder.get(), "t");
    if (!file) {
      return "create: " + file.error().message();
    }
    struct stat st {};
    if (fstat(file->descriptor(), &st) != 0 || (st.st_mode & 07777) != 0600) {
      return "the temporary file is not 0600";
    }
    const auto temporary = folderEntries(dir.path());
    if (temporary.size() != 1 || !temporary.begin()->starts_with(".velmora-")) {
      return "no one hidden temporary name in the folder";
    }
    if (!file->write(testsupport::asBytes("done"))) {
      return "write failed";
    }
    const core::OutputTarget target{dir.path(), "T.zip", dir.path() + "/T.zip"};
    if (auto committed = file->commit(target); !committed) {
      return "commit: " + committed.error().message();
    }
    if (stat(target.path.c_str(), &st) != 0 || (st.st_mode & 07777) != 0644) {
      return "the committed file is not 0644";
    }
    if (folderEntries(dir.path()) != std::set<std::string>{"T.zip"}) {
      return "the folder holds more than T.zip";
    }
    return "";
  });
  EXPECT_EQ(readFile(dir.path() + "/T.zip"), "done");
}

// Ranges written at their offsets from several threads at once, in no
// order, across the windows handed to the disk, make the whole file.
TEST(PendingFile, WritesAtOffsetsFromSeveralThreads) {
  testsupport::TempDir dir;
  const common::UniqueFd folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  auto file = PendingFile::create(folder.get(), "t");
  ASSERT_TRUE(file) << file.error().message();
  constexpr std::size_t kPiece = (std::size_t{3} << 20) + 5;  // windows end inside pieces
  constexpr std::size_t kPieces = 8;
  std::string expected;
  for (std::size_t i = 0; i < kPieces; ++i) {
    expected.append(kPiece, static_cast<char>('a' + i));
  }
  std::vector<std::string> failures(kPieces);
  {
    std::vector<std::jthread> writers;
    for (std::size_t i = kPieces; i-- > 0;) {
      writers.emplace_back([&, i] {
        const auto piece =
            testsupport::asBytes(std::string_view(expected).substr(i * kPiece, kPiece));
        if (auto written = file->writeAt(i * kPiece, piece); !written) {
          failures[i] = written.error().message();
        }
      });
    }
  }
  EXPECT_EQ(failures, std::vector<std::string>(kPieces));
  const core::OutputTarget target{dir.path(), "T.zip", dir.path() + "/T.zip"};
  ASSERT_TRUE(file->commit(target));
  EXPECT_EQ(readFile(target.path), expected);
}

// The named file holds unauthenticated plaintext under a name anyone may
// look up, so it stays private to its owner until the commit, which gives
// it its final mode just before the move: in place, it never shows the
// private mode to a commit beside it. The folder's change events show the
// order: the change of mode, on the temporary name, then the move.
TEST(PendingFile, NamedTemporaryFileTakesItsModeJustBeforeTheMove) {
  testsupport::TempDir dir;
  withoutUnnamedFiles([&]() -> std::string {
    umask(022);
    const common::UniqueFd folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    auto file = PendingFile::create(folder.get(), "t");
    if (!file || !file->write(testsupport::asBytes("done"))) {
      return "no named temporary file";
    }
    const common::UniqueFd events(inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!events ||
        inotify_add_watch(events.get(), dir.path().c_str(), IN_ATTRIB | IN_MOVED_TO) < 0) {
      return "no inotify watch";
    }
    if (auto committed = file->commit({dir.path(), "T.zip", dir.path() + "/T.zip"}); !committed) {
      return "commit: " + committed.error().message();
    }
    alignas(inotify_event) char buffer[4096];
    const ssize_t length = read(events.get(), buffer, sizeof buffer);
    std::string seen;
    for (ssize_t at = 0; at < length;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      seen += (event->mask & IN_ATTRIB) != 0 ? "mode " : "moved ";
      seen += std::string(event->len > 0 ? event->name : "").starts_with(".velmora-")
                  ? "temporary; "
                  : "final; ";
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
    if (seen != "mode temporary; moved final; ") {
      return "events: " + seen;
    }
    struct stat st {};
    if (stat((dir.path() + "/T.zip").c_str(), &st) != 0 || (st.st_mode & 07777) != 0644) {
      return "the committed file is not 0644";
    }
    return "";
  });
}

// Several files committed to one target at once, as several decryptions
// or seals into one folder do: whichever lands last, the target never
// takes its mode from another's file on its way in, so it is 0644 less the
// umask in every round, unnamed files and named ones alike.
TEST(PendingFile, CommitsSideBySideKeepTheModeOfTheUmask) {
  const auto race = [](const std::string& folderPath) -> std::string {
    const common::UniqueFd folder(::open(folderPath.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const core::OutputTarget target{folderPath, "T.zip", folderPath + "/T.zip"};
    for (int round = 0; round < 20; ++round) {
      std::remove(target.path.c_str());
      std::vector<std::string> failures(4);
      {
        std::vector<std::jthread> committers;
        for (std::size_t i = 0; i < failures.size(); ++i) {
          committers.emplace_back([&, i] {
            auto file = PendingFile::create(folder.get(), "t");
            if (!file || !file->write(testsupport::asBytes("done"))) {
              failures[i] = "no pending file";
            } else if (auto committed = file->commit(target); !committed) {
              failures[i] = committed.error().message();
            }
          });
        }
      }
      for (const std::string& failure : failures) {
        if (!failure.empty()) {
          return "round " + std::to_string(round) + ": " + failure;
        }
      }
      struct stat st {};
      if (stat(target.path.c_str(), &st) != 0 || (st.st_mode & 07777) != 0644) {
        return "round " + std::to_string(round) + ": the target is not 0644";
      }
    }
    return "";
  };
  testsupport::TempDir dir;
  const mode_t old = umask(022);
  EXPECT_EQ(race(dir.path()), "");
  umask(old);
  withoutUnnamedFiles([&]() -> std::string {
    umask(022);
    return race(dir.path());
  });
}

// What a process that must end at once relies on: the named temporary file
// is gone, the old target stays whole, and nothing can replace it any more.
// Run in a child, since abandoning is for the rest of the process's life.
TEST(PendingFile, AbandonRemovesNamedFilesAndFreezesTargets) {
  testsupport::TempDir dir;
  const std::string old = dir.path() + "/T.zip";
  testsupport::writeFile(old, testsupport::asBytes("old content"));
  withoutUnnamedFiles([&]() -> std::string {
    const common::UniqueFd folder(::open(dir.path().c_str(), O_PATH | O_DIRECTORY));
    auto file = PendingFile::create(folder.get(), "t");
    if (!file || !file->write(testsupport::asBytes("new")) ||
        folderEntries(dir.path()).size() != 2) {
      return "no named temporary file beside the target";
    }
    core::abandonPendingFiles();
    if (folderEntries(dir.path()) != std::set<std::string>{"T.zip"}) {
      return "the temporary file is still there";
    }
    if (file->commit({dir.path(), "T.zip", old}) || readFile(old) != "old content") {
      return "a commit replaced the target after abandoning";
    }
    if (PendingFile::create(folder.get(), "t")) {
      return "a new named file was made after abandoning";
    }
    return "";
  });
  EXPECT_EQ(readFile(old), "old content");
}

}  // namespace
