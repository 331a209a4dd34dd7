// Run by hand: AES-GCM opening and CRC-32 in slices on the slice pool,
// against the one-thread paths, at several pool sizes.
//
//   velmora_bench_gcm_parallel [MIB [ROUNDS [DIR]]]
//
// In memory (always): MIB MiB of sealed data (default 1024) opened from one
// buffer into another, ROUNDS rounds (default 5) with the variants
// interleaved, best and median time. With DIR (put it on a tmpfs such as
// /dev/shm for the pipeline without a disk): the same from a file to a file
// with pread and pwrite, each run in a child process of its own so that its
// peak resident memory shows, beside cp of the same file.
#include <fcntl.h>
#include <libdeflate.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/unique_fd.hpp"
#include "common/unique_handle.hpp"
#include "core/aes_gcm.hpp"
#include "core/crc32_parallel.hpp"
#include "core/gcm_parallel.hpp"
#include "core/hybrid_zip_format.hpp"
#include "core/openssl_handles.hpp"
#include "core/slice_pool.hpp"

namespace {

using common::Bytes;
using common::ByteView;

// Pool sizes tried in both parts of the bench, whatever the machine's own default is.
constexpr std::size_t kThreadCounts[] = {1, 2, 4, 8};

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "velmora_bench_gcm_parallel: %s\n", what.c_str());
  std::exit(1);
}

// Uses the steady clock, so a change of the system time during a run cannot distort the result.
double seconds(const std::function<void()>& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// nonce || AES-256-GCM ciphertext || tag of `plain`.
Bytes seal(ByteView key, ByteView plain) {
  using core::kNonceSize;
  using core::kTagSize;
  // One buffer holds all three parts, so the nonce is drawn straight into its start and read from
  // there as the IV.
  Bytes sealed(kNonceSize + plain.size() + kTagSize);
  if (RAND_bytes(sealed.data(), static_cast<int>(kNonceSize)) != 1) {
    die("no random nonce");
  }
  core::CipherContext ctx(EVP_CIPHER_CTX_new());
  int written = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) != 1) {
    die("no cipher");
  }
  // EVP_EncryptUpdate takes its length as an int, so the data goes in by pieces of at most 1 MiB;
  // 2.5 MiB takes three calls. A whole buffer of several GiB would not fit the type.
  for (std::size_t pos = 0; pos < plain.size();) {
    const int piece = static_cast<int>(std::min<std::size_t>(plain.size() - pos, 1 << 20));
    if (EVP_EncryptUpdate(ctx.get(), sealed.data() + kNonceSize + pos, &written, plain.data() + pos,
                          piece) != 1) {
      die("encryption failed");
    }
    pos += static_cast<std::size_t>(piece);
  }
  std::uint8_t* const tag = sealed.data() + kNonceSize + plain.size();
  // GCM has no padding, so the final call writes no bytes and may be given the tag's place as its
  // output; the tag itself is fetched only afterwards.
  if (EVP_EncryptFinal_ex(ctx.get(), tag, &written) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) != 1) {
    die("no tag");
  }
  return sealed;
}

std::uint32_t crcOf(ByteView bytes) {
  return static_cast<std::uint32_t>(libdeflate_crc32(0, bytes.data(), bytes.size()));
}

// The wall times of one variant, one per round. best() and median() need at least one entry, which
// main ensures by refusing a round count below 1.
struct Figures {
  std::vector<double> times;
  double best() const { return *std::min_element(times.begin(), times.end()); }
  double median() const {
    std::vector<double> sorted = times;
    std::sort(sorted.begin(), sorted.end());
    // With an even count this is the upper of the two middle times: for 1, 2, 3 and 4 seconds it
    // gives 3.
    return sorted[sorted.size() / 2];
  }
};

// Throughput comes from the best time: 1024 MiB in 0.5 s is 2 GiB/s. The last column is time over
// baseline time, so 0.50 x means half the time and smaller is faster.
void print(const std::string& name, const Figures& f, double mib, double baseline) {
  std::printf("  %-34s best %7.3f s  median %7.3f s  %6.2f GiB/s  %5.2f x\n", name.c_str(),
              f.best(), f.median(), mib / 1024 / f.best(), f.best() / baseline);
}

void inMemory(std::size_t mib, int rounds, std::size_t cpus) {
  const std::size_t size = mib << 20;
  Bytes key(32);
  if (RAND_bytes(key.data(), 32) != 1) {
    die("no random key");
  }
  Bytes plain(size);
  for (std::size_t i = 0; i < size; ++i) {
    // A cheap pattern that is the same on every run: bits 13 to 20 of the product, so the first
    // three bytes are 0, 187 and 119.
    plain[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  }
  // The checksum stands in for the plaintext from here on, so the large buffer can be released
  // before the timed runs.
  const std::uint32_t plainCrc = crcOf(plain);
  const Bytes sealed = seal(key, plain);
  plain = Bytes();
  Bytes out(size, 1);  // touched, so no run pays for its page faults

  // Copies without a bounds check; the ranges asked for must lie within the sealed buffer, whose
  // size is passed along with this reader.
  const core::RangeReader read = [&sealed](std::uint64_t offset, std::span<std::uint8_t> into) {
    std::memcpy(into.data(), sealed.data() + offset, into.size());
    return common::Result<void>{};
  };
  // Places each piece by its offset and not by arrival, so slices may finish in any order.
  const core::RangeWriter write = [&out](std::uint64_t offset, ByteView bytes) {
    std::memcpy(out.data() + offset, bytes.data(), bytes.size());
    return common::Result<void>{};
  };

  std::map<std::string, Figures> gcm;
  std::map<std::string, Figures> crc;
  std::vector<std::unique_ptr<core::SlicePool>> pools;
  // Built once and outside the timed calls, so setting up a pool is not part of any figure in this
  // part.
  for (std::size_t threads : kThreadCounts) {
    pools.push_back(std::make_unique<core::SlicePool>(threads));
  }
  for (int round = 0; round < rounds; ++round) {
    gcm["decryptAES (new buffer)"].times.push_back(seconds([&] {
      auto opened = core::decryptAES(sealed, key);
      if (!opened || crcOf(*opened) != plainCrc) {
        die("decryptAES gave another result");
      }
    }));
    gcm["GcmOpener into the same sink"].times.push_back(seconds([&] {
      auto opener = core::GcmOpener::create(key);
      // The opener's sink gets bytes without an offset, so `at` keeps the position, across update
      // as well as finish.
      std::size_t at = 0;
      const core::PlaintextSink sink = [&](ByteView bytes) {
        std::memcpy(out.data() + at, bytes.data(), bytes.size());
        at += bytes.size();
        return common::Result<void>{};
      };
      if (!opener || !opener->update(sealed, sink) || !opener->finish(sink)) {
        die("GcmOpener failed");
      }
    }));
    // Compared outside the timed call, so the checksum pass does not count towards the opener's
    // time.
    if (crcOf(out) != plainCrc) {
      die("GcmOpener gave another result");
    }
    for (auto& pool : pools) {
      const std::string name = "in slices, " + std::to_string(pool->size()) + " threads";
      gcm[name].times.push_back(seconds([&] {
        // Every pool size gets the same reader and writer, so only the number of threads differs
        // between these runs.
        if (!core::openSealedInSlices(key, sealed.size(), read, write, *pool)) {
          die("opening in slices failed");
        }
      }));
      if (crcOf(out) != plainCrc) {
        die("opening in slices gave another result");
      }
    }
    // Set by the one-pass run just below, which must therefore come before the sliced runs that
    // are compared with it in the same round.
    std::uint32_t onePass = 0;
    crc["libdeflate_crc32, one pass"].times.push_back(seconds([&] { onePass = crcOf(sealed); }));
    for (auto& pool : pools) {
      const std::string name = "in slices, " + std::to_string(pool->size()) + " threads";
      crc[name].times.push_back(seconds([&] {
        // Runs over the sealed bytes, as the one-pass run does, through the same reader the
        // decryption uses.
        auto sliced = core::crc32InSlices(sealed.size(), read, *pool);
        if (!sliced || *sliced != onePass) {
          die("CRC in slices gave another result");
        }
      }));
    }
  }

  std::printf("In memory: %zu MiB of AES-256-GCM sealed data, %d rounds, default pool size %zu\n",
              mib, rounds, cpus);
  std::printf(" AES-GCM (ratios against GcmOpener into the same sink)\n");
  // The text must match the name used when the times were stored; operator[] would otherwise add
  // an empty entry, and best() has nothing to return for that.
  const double gcmBase = gcm["GcmOpener into the same sink"].best();
  // The map lists variants by name, not by speed or order of running. Thread counts come out in
  // order only while they have one digit: 16 would stand between 1 and 2.
  for (const auto& [name, figures] : gcm) {
    print(name, figures, static_cast<double>(mib), gcmBase);
  }
  std::printf(" CRC-32 (ratios against one pass)\n");
  const double crcBase = crc["libdeflate_crc32, one pass"].best();
  for (const auto& [name, figures] : crc) {
    print(name, figures, static_cast<double>(mib), crcBase);
  }
}

struct ChildRun {
  double seconds = 0;
  long maxRssKib = 0;
};

// Runs `work` in a child of its own and reports its wall time and peak RSS.
ChildRun inChild(const std::function<int()>& work) {
  const auto start = std::chrono::steady_clock::now();
  // Only the calling thread exists in the child, so any pool that `work` needs has to be made
  // inside it.
  const pid_t pid = fork();
  if (pid < 0) {
    die("fork failed");
  }
  if (pid == 0) {
    // _exit skips the exit handlers and the flushing of stdio, so output still buffered by the
    // parent is not printed a second time.
    _exit(work());
  }
  int status = 0;
  rusage usage{};
  // wait4 gives the resource usage of just this child. A child killed by a signal fails WIFEXITED
  // and ends the bench like one with a non-zero status.
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    die("a run failed");
  }
  // The wall time runs from before the fork until the child has been collected, so process start
  // and exit are included for every variant alike.
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          usage.ru_maxrss};
}

void fromFiles(std::size_t mib, int rounds, const std::string& dir) {
  const std::size_t size = mib << 20;
  Bytes key(32);
  if (RAND_bytes(key.data(), 32) != 1) {
    die("no random key");
  }
  const std::string sealedPath = dir + "/velmora-bench-sealed.bin";
  const std::string outPath = dir + "/velmora-bench-plain.bin";
  {
    // The inner block frees both large buffers before the first fork, so the measured children do
    // not start out with them.
    Bytes plain(size);
    for (std::size_t i = 0; i < size; ++i) {
      plain[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    }
    const Bytes sealed = seal(key, plain);
    common::UniqueFd fd(::open(sealedPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    // If the file could not be opened the loop is skipped, and the check after it reports that. A
    // short write just continues from the new position.
    for (std::size_t pos = 0; fd && pos < sealed.size();) {
      const ssize_t n = ::write(fd.get(), sealed.data() + pos, sealed.size() - pos);
      if (n <= 0) {
        die("cannot write " + sealedPath);
      }
      pos += static_cast<std::size_t>(n);
    }
    if (!fd) {
      die("cannot create " + sealedPath);
    }
  }
  const std::uint64_t sealedSize = core::kNonceSize + size + core::kTagSize;

  // mapped: the plaintext copied into a shared mapping of the output file
  // rather than written with pwrite.
  const auto openOnce = [&](std::size_t threads, bool mapped) {
    // The lambda's result becomes the child's exit status, so 0 means success and anything else
    // makes inChild end the bench.
    return inChild([&]() -> int {
      common::UniqueFd in(::open(sealedPath.c_str(), O_RDONLY | O_CLOEXEC));
      // Opened for reading as well as writing because the shared mapping below needs both;
      // truncating makes each run start from an empty file.
      common::UniqueFd out(::open(outPath.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
      if (!in || !out) {
        return 1;
      }
      // pread carries its own offset and leaves the descriptor's position alone, so slices can
      // share one descriptor. End of file before the range is full counts as a failure.
      const core::RangeReader read = [&in](std::uint64_t offset,
                                           std::span<std::uint8_t> into) -> common::Result<void> {
        for (std::size_t pos = 0; pos < into.size();) {
          const ssize_t n = ::pread(in.get(), into.data() + pos, into.size() - pos,
                                    static_cast<off_t>(offset + pos));
          if (n <= 0) {
            return common::fail("read failed");
          }
          pos += static_cast<std::size_t>(n);
        }
        return {};
      };
      const core::RangeWriter write = [&out](std::uint64_t offset,
                                             ByteView bytes) -> common::Result<void> {
        // pwrite may take only part of the bytes; the loop goes on behind them, with the file
        // offset and the buffer position moving together.
        for (std::size_t pos = 0; pos < bytes.size();) {
          const ssize_t n = ::pwrite(out.get(), bytes.data() + pos, bytes.size() - pos,
                                     static_cast<off_t>(offset + pos));
          if (n <= 0) {
            return common::fail("write failed");
          }
          pos += static_cast<std::size_t>(n);
        }
        return {};
      };
      // Zero threads selects the opener without a pool; `mapped` plays no part in that case.
      if (threads == 0) {
        // The one-thread opener, fed and drained in chunks of 1 MiB.
        auto opener = core::GcmOpener::create(key);
        Bytes buffer(1 << 20);
        std::uint64_t at = 0;
        const core::PlaintextSink sink = [&](ByteView bytes) {
          auto done = write(at, bytes);
          at += bytes.size();
          return done;
        };
        // A failed create skips the loop and ends in exit status 1 below. For 1 MiB of plaintext
        // there are two pieces: a full buffer, then the few bytes that nonce and tag add.
        for (std::uint64_t pos = 0; opener && pos < sealedSize;) {
          const std::size_t piece =
              static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), sealedSize - pos));
          if (!read(pos, std::span(buffer).first(piece)) ||
              !opener->update(ByteView(buffer).first(piece), sink)) {
            return 1;
          }
          pos += piece;
        }
        // Success is decided only here: finish has to accept the data after the last piece has
        // gone through update.
        return opener && opener->finish(sink) ? 0 : 1;
      }
      // Made inside the child, so starting and ending the pool counts towards the run's time and
      // memory.
      core::SlicePool pool(threads);
      if (mapped) {
        // The file is empty after opening, and touching a mapping beyond a file's end raises
        // SIGBUS, so it gets its full size before it is mapped.
        if (::ftruncate(out.get(), static_cast<off_t>(size)) != 0) {
          return 1;
        }
        void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, out.get(), 0);
        if (map == MAP_FAILED) {
          return 1;
        }
        auto* plain = static_cast<std::uint8_t*>(map);
        const core::RangeWriter copy = [plain](std::uint64_t offset, ByteView bytes) {
          std::memcpy(plain + offset, bytes.data(), bytes.size());
          return common::Result<void>{};
        };
        // The result is kept so that the mapping is removed on success and on failure alike before
        // the child returns.
        const bool opened = core::openSealedInSlices(key, sealedSize, read, copy, pool).has_value();
        ::munmap(map, size);
        return opened ? 0 : 1;
      }
      return core::openSealedInSlices(key, sealedSize, read, write, pool) ? 0 : 1;
    });
  };
  const auto copyOnce = [&] {
    return inChild([&]() -> int {
      // execl returns only when it fails, so the line after it is reached only if cp could not be
      // started.
      execl("/bin/cp", "cp", sealedPath.c_str(), outPath.c_str(), static_cast<char*>(nullptr));
      return 1;
    });
  };

  std::map<std::string, Figures> times;
  std::map<std::string, long> rss;
  for (int round = 0; round < rounds; ++round) {
    const ChildRun copy = copyOnce();
    times["cp"].times.push_back(copy.seconds);
    // Memory is kept as the highest peak over all rounds, while each round's time is stored for
    // the best and the median.
    rss["cp"] = std::max(rss["cp"], copy.maxRssKib);
    const ChildRun single = openOnce(0, false);
    times["GcmOpener, 1 thread"].times.push_back(single.seconds);
    rss["GcmOpener, 1 thread"] = std::max(rss["GcmOpener, 1 thread"], single.maxRssKib);
    for (std::size_t threads : kThreadCounts) {
      for (bool mapped : {false, true}) {
        const std::string name = "in slices, " + std::to_string(threads) + " threads" +
                                 (mapped ? ", mapped output" : "");
        const ChildRun run = openOnce(threads, mapped);
        times[name].times.push_back(run.seconds);
        rss[name] = std::max(rss[name], run.maxRssKib);
      }
    }
  }
  ::unlink(sealedPath.c_str());
  ::unlink(outPath.c_str());

  std::printf("From a file to a file in %s: %zu MiB, %d rounds (ratios against cp)\n", dir.c_str(),
              mib, rounds);
  // The best cp time is the yardstick here, so 1.00 x means as fast as merely copying the sealed
  // file.
  const double base = times["cp"].best();
  for (const auto& [name, figures] : times) {
    print(name, figures, static_cast<double>(mib), base);
    // The empty name is padded to the same 34 columns, which lines the memory figure up under the
    // times of its variant.
    std::printf("  %-34s peak RSS %ld KiB\n", "", rss[name]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number parses as 0 and so ends in the usage message; leaving an argument
  // out picks the default.
  const std::size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  if (mib == 0 || rounds <= 0) {
    die("usage: velmora_bench_gcm_parallel [MIB [ROUNDS [DIR]]]");
  }
  // The default worker count is only printed in the heading; the pools that run are those of
  // kThreadCounts.
  inMemory(mib, rounds, core::defaultWorkerCount());
  if (argc > 3) {
    fromFiles(mib, rounds, argv[3]);
  }
  return 0;
}
