// The one reader of a secret line, behind the terminal prompt and
// --passphrase-fd: where the line ends, what it leaves unread, how long a
// secret may be, and how it fails.
#include "cli/secret_line.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "common/unique_fd.hpp"

namespace {

// Owns both ends, so a descriptor still open is closed with the Pipe, also when an ASSERT leaves
// the test early.
struct Pipe {
  common::UniqueFd read;
  common::UniqueFd write;
};

// A pipe holding `bytes`, its writing end closed unless kept.
Pipe pipeHolding(const std::string& bytes, bool keepOpen = false) {
  int fds[2];
  EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  Pipe pipe{common::UniqueFd(fds[0]), common::UniqueFd(fds[1])};
  // The whole input is written before anyone reads, so it has to fit in the pipe's buffer. A
  // longer one would block here for good, as no reader is running yet.
  EXPECT_EQ(::write(pipe.write.get(), bytes.data(), bytes.size()),
            static_cast<ssize_t>(bytes.size()));
  // With the writing end closed, a reader that has drained the pipe gets end of input. With it
  // open, the same read waits.
  if (!keepOpen) {
    pipe.write.reset();
  }
  return pipe;
}

// Reads until end of input or an error, so the pipe's writing end must be closed first or this
// never returns.
std::string rest(int fd) {
  std::string out;
  char buffer[256];
  for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

TEST(SecretLine, EndsWhereTheLineEnds) {
  struct Case {
    const char* what;
    std::string input;
    bool carriageReturnEnds;
    std::string secret;
    std::string left;
  };
  // The flag decides what a CR means. With it, "a\r\nb" ends at the CR and the LF stays unread;
  // without it, a CR right before the LF goes with the line ending, and one further in belongs to
  // the secret.
  const Case cases[] = {
      {"LF", "the secret\nmore\n", false, "the secret", "more\n"},
      {"CRLF", "the secret\r\nmore", false, "the secret", "more"},
      {"end of input", "the secret", false, "the secret", ""},
      {"nothing", "", false, "", ""},
      {"an empty line", "\nmore", false, "", "more"},
      {"a CR inside, from a descriptor", "a\rb\n", false, "a\rb", ""},
      {"a CR that ends it", "a\rb\n", true, "a", "b\n"},
      {"CRLF where a CR ends it", "a\r\nb", true, "a", "\nb"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Pipe pipe = pipeHolding(c.input);
    auto secret = cli::readSecretLine(
        {.fd = pipe.read.get(), .name = "the pipe", .carriageReturnEnds = c.carriageReturnEnds});
    ASSERT_TRUE(secret) << secret.error().message();
    EXPECT_EQ(*secret, c.secret);
    // A reader that took more than its line from the pipe would pass the check above and fail
    // here.
    EXPECT_EQ(rest(pipe.read.get()), c.left);
  }
}

TEST(SecretLine, HoldsAtMostTheLongestSecret) {
  const std::string longest(cli::kMaxSecretSize, 's');
  struct Case {
    const char* what;
    std::string input;
    bool fits;
  };
  // The limit counts the secret without its line ending: the longest with CRLF puts two bytes more
  // than the limit on the pipe and still fits.
  const Case cases[] = {
      {"the longest", longest + "\n", true},
      {"the longest, CRLF", longest + "\r\n", true},
      {"the longest, at the end of input", longest, true},
      {"a byte longer", longest + "s\n", false},
      {"a byte longer, CRLF", longest + "s\r\n", false},
      {"far longer", std::string(3 * cli::kMaxSecretSize, 's') + "\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Pipe pipe = pipeHolding(c.input);
    auto secret = cli::readSecretLine({.fd = pipe.read.get(), .name = "the pipe"});
    if (c.fits) {
      ASSERT_TRUE(secret) << secret.error().message();
      EXPECT_EQ(*secret, longest);
    } else {
      ASSERT_FALSE(secret);
      EXPECT_EQ(secret.error().message(), "passphrase too long");
    }
  }
}

TEST(SecretLine, FailsWithWhatItReads) {
  // Opening a directory for reading works; it is the read that fails, with EISDIR.
  const common::UniqueFd folder(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  auto read = cli::readSecretLine({.fd = folder.get(), .name = "the folder"});
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message(), "read the folder: is a directory");

  // Nothing typed yet, and the asking given up.
  const Pipe pipe = pipeHolding("", true);
  // A count of 1 makes the eventfd readable from the start. The pipe is empty and still open for
  // writing, so without the cancellation the call would wait forever.
  const common::UniqueFd cancel(::eventfd(1, EFD_CLOEXEC));
  auto cancelled =
      cli::readSecretLine({.fd = pipe.read.get(), .name = "the pipe", .cancel = cancel.get()});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().message(), "passphrase prompt cancelled");
}

// The terminal starts over after a stop and continue: what was read
// before is dropped, and the line read anew.
TEST(SecretLine, StartsOverWhenTold) {
  const Pipe pipe = pipeHolding("typed before the stop", true);
  const common::UniqueFd restart(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  // The stop comes once all that was typed before it has been read.
  std::thread stop([&] {
    // FIONREAD gives the bytes still unread. Signalling earlier could leave old text in the pipe,
    // to be read as part of the new line.
    for (int unread = 1; ::ioctl(pipe.read.get(), FIONREAD, &unread) == 0 && unread > 0;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::uint64_t one = 1;
    EXPECT_EQ(::write(restart.get(), &one, sizeof one), static_cast<ssize_t>(sizeof one));
  });
  int restarts = 0;
  auto secret = cli::readSecretLine(
      {.fd = pipe.read.get(), .name = "the pipe", .restart = restart.get(), .restarted = [&] {
         std::uint64_t notice = 0;
         // Reading sets the eventfd's count back to zero. Left as it was, it would stay readable
         // and look like another restart.
         EXPECT_EQ(::read(restart.get(), &notice, sizeof notice),
                   static_cast<ssize_t>(sizeof notice));
         ++restarts;
         const std::string typed = "anew\n";
         EXPECT_EQ(::write(pipe.write.get(), typed.data(), typed.size()),
                   static_cast<ssize_t>(typed.size()));
       }});
  // Joined before the first ASSERT: returning with the thread still joinable would end the whole
  // program.
  stop.join();
  ASSERT_TRUE(secret) << secret.error().message();
  EXPECT_EQ(*secret, "anew");
  EXPECT_EQ(restarts, 1);
}

}  // namespace
