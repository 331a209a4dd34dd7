// Packages built as an attacker would build them: every byte, the inner
// archive's names included, is chosen by whoever holds the public key.
// Each row is one way in, with the smallest package that shows it.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <thread>

#include "common/unique_fd.hpp"
#include "core/decrypt.hpp"
#include "core/hybrid_zip_format.hpp"
#include "core/output_name.hpp"
#include "core/private_key.hpp"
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

// Writes `bytes` into a pipe or FIFO from a thread of its own, as `cat`
// would. SIGPIPE is blocked there, so a reader that goes away early makes
// the write fail instead of ending the tests. `open` gives the descriptor
// to write to, or -1 to be asked again; a stop ends the waiting.
std::jthread feed(std::function<int()> open, common::Bytes bytes) {
  return std::jthread([open = std::move(open), bytes = std::move(bytes)](std::stop_token stop) {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
    int fd = -1;
    while ((fd = open()) < 0 && !stop.stop_requested()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (std::size_t done = 0; fd >= 0 && done < bytes.size() && !stop.stop_requested();) {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        break;
      }
    }
    if (fd >= 0) {
      close(fd);
    }
  });
}

// A fresh folder per row, with a key file and an empty output folder.
struct Place {
  EVP_PKEY* rsa = testsupport::rsaKey(1024);
  TempDir dir;
  std::string out = dir.path() + "/out";
  std::string key = dir.write("key.pem", testsupport::pkcs8Pem(rsa));
  std::vector<std::string> lines;
  bool spilled = false;
  common::UniqueFd pipeEnd;  // the read end of a package's pipe
  std::string pipePath;      // and how the package's path names it
  std::jthread keyWriter;    // feeds a FIFO or pipe; joined after the run

  Place() { EXPECT_EQ(mkdir(out.c_str(), 0755), 0); }

  common::Bytes inner;  // the archive sealed in the last package()

  std::string package(const common::Bytes& sealed) {
    inner = sealed;
    return dir.write("package.zip", testsupport::hybridZip(rsa, inner));
  }
};

// What a row runs: the package, the key file, the output folder, and
// anything to watch while the decryption runs.
struct Attempt {
  std::string package;
  std::string key;
  std::string out;
  core::ProgressReport progress;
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
       [](Place&) -> std::string { return "archive entry name holds a nul byte"; },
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
         entries[0] = {.name = std::string(core::kWrappedKeyName),
                       .data = common::Bytes(8 << 20, 0),
                       .method = 8};
         return Attempt{
             t.dir.write("package.zip", testsupport::writeZip(entries)), t.key, t.out, {}};
       },
       // What an over-long ciphertext gets. The memory this takes is measured
       // by WrappedKeyBombStaysWithinItsBound below.
       [](Place&) -> std::string {
         return "rsa decryption failed: the private key does not match this package";
       },
       [](Place& t, const std::string&) { EXPECT_EQ(t.lines.size(), 2u); }},

      {"records that share their data",
       [](Place& t) {
         common::Bytes zip = testsupport::hybridZip(t.rsa, testsupport::innerArchive({"X/a"}));
         // The second central record points at the first entry's header.
         const std::size_t end = zip.size() - 22;
         const std::size_t directory = std::size_t{zip[end + 16]} |
                                       (std::size_t{zip[end + 17]} << 8) |
                                       (std::size_t{zip[end + 18]} << 16);
         const std::size_t second = directory + 46 + core::kWrappedKeyName.size();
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

      // A package is read at random (the directory first, at its end), so
      // it must be a regular file: a pipe would be taken for an empty file.
      {"package through a FIFO",
       [](Place& t) {
         const std::string fifo = t.dir.path() + "/package.fifo";
         EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
         // Without waiting for a reader: once refused, none comes.
         t.keyWriter =
             feed([fifo] { return open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); },
                  testsupport::hybridZip(t.rsa, testsupport::innerArchive({"F/a"})));
         return Attempt{fifo, t.key, t.out, {}};
       },
       [](Place& t) { return "open " + t.dir.path() + "/package.fifo: not a regular file"; },
       [](Place& t, const std::string&) {
         EXPECT_TRUE(t.lines.empty());
         EXPECT_TRUE(folderEntries(t.out).empty());
       }},

      {"package through a pipe, as /dev/stdin would be",
       [](Place& t) {
         int ends[2];
         EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
         t.pipeEnd = common::UniqueFd(ends[0]);
         t.pipePath = "/proc/self/fd/" + std::to_string(ends[0]);
         t.keyWriter = feed([fd = ends[1]] { return fd; },
                            testsupport::hybridZip(t.rsa, testsupport::innerArchive({"P/a"})));
         return Attempt{t.pipePath, t.key, t.out, {}};
       },
       [](Place& t) { return "open " + t.pipePath + ": not a regular file"; },
       [](Place& t, const std::string&) {
         EXPECT_TRUE(t.lines.empty());
         EXPECT_TRUE(folderEntries(t.out).empty());
       }},

      {"setuid target: only the permission bits carry over",
       [](Place& t) {
         testsupport::writeFile(t.out + "/S.zip", testsupport::asBytes("old"));
         EXPECT_EQ(chmod((t.out + "/S.zip").c_str(), 04555), 0);
         return Attempt{t.package(testsupport::innerArchive({"S/a"})), t.key, t.out, {}};
       },
       none,
       [](Place& t, const std::string& written) {
         struct stat st {};
         ASSERT_EQ(stat(written.c_str(), &st), 0);
         EXPECT_EQ(st.st_mode & 07777, 0555u);
         EXPECT_EQ(readFile(written), std::string(t.inner.begin(), t.inner.end()));
       }},
  };

  for (const HostileRow& row : rows) {
    SCOPED_TRACE(row.what);
    const char* tmpdir = std::getenv("TMPDIR");
    const std::optional<std::string> savedTmpdir =
        tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
    Place place;
    Attempt run = row.make(place);
    core::DecryptOptions options;
    options.writeLine = [&place](std::string_view line) { place.lines.emplace_back(line); };
    options.progress = run.progress;
    auto result = core::decryptHybridZip(run.package, run.key, run.out, options);
    place.pipeEnd.reset();  // a writer still waiting on the pipe gives up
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

// A raw deflate stream of `matches` * 258 + 1 zero bytes, about 13 bits
// for every 258 of them: one block with the fixed codes holding a literal 0
// and then matches of length 258 at distance 1. Made in proportion to its
// compressed size: the gigabyte is never held, only inflated by the reader.
common::Bytes zeroBomb(std::size_t matches) {
  common::Bytes out;
  std::uint32_t pending = 0;
  int count = 0;
  const auto bits = [&](std::uint32_t value, int n) {  // least significant bit first
    pending |= value << count;
    count += n;
    for (; count >= 8; count -= 8, pending >>= 8)
      out.push_back(static_cast<std::uint8_t>(pending & 0xff));
  };
  const auto code = [&](std::uint32_t value, int n) {  // Huffman codes go most significant first
    for (int i = n - 1; i >= 0; --i)
      bits((value >> i) & 1, 1);
  };
  bits(1, 1);     // the last block
  bits(1, 2);     // fixed codes
  code(0x30, 8);  // literal 0
  for (std::size_t i = 0; i < matches; ++i) {
    code(0xc5, 8);  // length 258 (code 285, no extra bits)
    code(0, 5);     // distance 1
  }
  code(0, 7);  // end of block
  bits(0, 7);  // to the next whole byte
  return out;
}

// The CRC-32 of `size` zero bytes, without holding them.
std::uint32_t zeroCrc(std::size_t size) {
  const common::Bytes chunk(1 << 20, 0);
  uLong crc = 0;
  uLong whole = crc32(0, chunk.data(), static_cast<uInt>(chunk.size()));
  for (std::size_t done = 0; done < size;) {
    const std::size_t n = std::min(chunk.size(), size - done);
    crc =
        crc32_combine(crc, n == chunk.size() ? whole : crc32(0, chunk.data(), static_cast<uInt>(n)),
                      static_cast<z_off_t>(n));
    done += n;
  }
  return static_cast<std::uint32_t>(crc);
}

// The bytes of address space the process holds, reserved or used.
std::uint64_t reservedAddressSpace() {
  std::uint64_t pages = 0;
  std::ifstream("/proc/self/statm") >> pages;
  return pages * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
}

// What the child reports: the error (empty on success), then each line
// written, every one ended by a NUL byte.
std::string childReport(const common::Result<std::string>& result,
                        const std::vector<std::string>& lines) {
  std::string report = result ? std::string() : result.error().message();
  report.push_back('\0');
  for (const std::string& line : lines)
    report.append(line).push_back('\0');
  return report;
}

// The wrapped key is bounded long before its entry ends, so the decryption
// must stay within a few megabytes however far the entry inflates. It runs
// in a child process whose address space is capped at what it holds now plus
// 256 MiB, against an entry that inflates to 1 GiB: reading the entry whole
// runs out of memory there. Most of its time is that inflation, as the
// entry's size and CRC are still checked to its end.
TEST(HostilePackages, WrappedKeyBombStaysWithinItsBound) {
  if (reservedAddressSpace() > (std::uint64_t{1} << 40)) {
    GTEST_SKIP() << "the process reserves terabytes of address space (a sanitizer's shadow "
                    "memory), so no cap can be set";
  }
  constexpr std::size_t kMatches = 4'161'790;  // 1 GiB less 3 bytes
  constexpr std::size_t kInflated = kMatches * 258 + 1;
  Place place;
  auto entries =
      testsupport::packageEntries(testsupport::seal(place.rsa, testsupport::innerArchive({"X/a"})));
  entries[0] = {.name = std::string(core::kWrappedKeyName),
                .method = 8,
                .crc = zeroCrc(kInflated),
                .declaredSize = kInflated,
                .rawCompressed = zeroBomb(kMatches)};
  const std::string package = place.dir.write("package.zip", testsupport::writeZip(entries));

  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(report[0]);
    // One malloc arena for every thread: each further arena reserves 64 MiB
    // of address space that the cap would count.
    mallopt(M_ARENA_MAX, 1);
    const rlim_t cap = static_cast<rlim_t>(reservedAddressSpace()) + (rlim_t{256} << 20);
    const rlimit limit{cap, cap};
    std::string text;
    if (setrlimit(RLIMIT_AS, &limit) != 0) {
      text = std::string("setrlimit failed") + '\0';
    } else {
      std::vector<std::string> lines;
      core::DecryptOptions options;
      options.writeLine = [&lines](std::string_view line) { lines.emplace_back(line); };
      try {
        text = childReport(core::decryptHybridZip(package, place.key, place.out, options), lines);
      } catch (const std::bad_alloc&) {
        text = std::string("out of memory") + '\0';
      }
    }
    const bool sent =
        write(report[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    _exit(sent ? 0 : 1);
  }
  close(report[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<std::size_t>(n));
  close(report[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child ended with " << status;

  std::vector<std::string> fields;
  for (std::size_t at = 0, end; (end = text.find('\0', at)) != std::string::npos; at = end + 1)
    fields.push_back(text.substr(at, end - at));
  ASSERT_FALSE(fields.empty());
  EXPECT_EQ(fields[0], "rsa decryption failed: the private key does not match this package");
  EXPECT_EQ(fields.size(), 3u) << "two lines, one per entry";
  EXPECT_TRUE(folderEntries(place.out).empty());
}

}  // namespace

namespace {

// Ciphertext does not compress, so sealed data never inflates to more than
// its compressed size plus a hundredth and 64 KiB (deflate's stored blocks
// cost 5 bytes in 64 KiB). One declaring more is refused before a byte is
// inflated; other entries are read to their end, as before.
TEST(HostilePackages, SealedDataDeclaringMoreThanItsCompressedSizeCanHold) {
  struct Row {
    std::string what;
    std::string name;
    std::uint16_t method;
    std::int64_t overBound;  // the declared size, relative to the bound
    std::string error;
  };
  const std::string sealed(core::kSealedDataName);
  const Row rows[] = {
      {"deflated, at the bound", sealed, 8, 0, "zip entry size mismatch"},
      {"deflated, a byte past it", sealed, 8, 1,
       "sealed data declares more than its compressed size can hold"},
      {"stored, at the bound", sealed, 0, 0, "zip entry size mismatch"},
      {"stored, a byte past it", sealed, 0, 1,
       "sealed data declares more than its compressed size can hold"},
      {"stored, a gigabyte past it", sealed, 0, std::int64_t{1} << 30,
       "sealed data declares more than its compressed size can hold"},
      {"another entry, past it", "other.bin", 8, 1, "zip entry size mismatch"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    Place place;
    const testsupport::SealedParts parts =
        testsupport::seal(place.rsa, testsupport::innerArchive({"X/a"}));
    auto entries = testsupport::packageEntries(parts);
    testsupport::ZipWriterEntry entry{.name = row.name, .data = parts.sealedData};
    entry.method = row.method;
    const std::size_t compressed = row.method == 8
                                       ? testsupport::deflateRaw(parts.sealedData).size()
                                       : parts.sealedData.size();
    if (row.method == 8) {
      entry.rawCompressed = testsupport::deflateRaw(parts.sealedData);
    }
    const std::uint64_t bound = compressed + compressed / 100 + 65536;
    entry.declaredSize = bound + static_cast<std::uint64_t>(row.overBound);
    if (row.name == sealed) {
      entries[1] = entry;
    } else {
      entries.insert(entries.begin(), entry);
    }
    const std::string package = place.dir.write("package.zip", testsupport::writeZip(entries));
    core::DecryptOptions options;
    options.writeLine = [&place](std::string_view line) { place.lines.emplace_back(line); };
    auto result = core::decryptHybridZip(package, place.key, place.out, options);
    ASSERT_FALSE(result) << "wrote " << *result;
    EXPECT_EQ(result.error().message(), row.error);
    EXPECT_TRUE(folderEntries(place.out).empty());
  }
}

}  // namespace
