/*
 * Encrypts an input file under a fresh AES key and writes a ZIP package holding that key, wrapped
 * for the recipient's RSA key, and the sealed data. Bytes pass from the input through GcmSealer
 * and ZipStreamWriter into PendingFileSink, which hands them to a background writer until a header
 * has to be filled in. The order of the last steps matters: the tag closes the data, the ZIP is
 * finished, the sink is drained, and only then does commit give the package its name. An early
 * return leaves the pending file uncommitted.
 */
#include "backend/seal/seal.hpp"

#include <fcntl.h>
#include <openssl/rsa.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <new>
#include <optional>

#include "backend/core/background_writer.hpp"
#include "backend/core/openssl_handles.hpp"
#include "backend/core/output_name.hpp"
#include "backend/core/pending_file.hpp"
#include "backend/core/wiped_bytes.hpp"
#include "backend/seal/gcm_sealer.hpp"
#include "backend/seal/inner_archive_check.hpp"
#include "common/retry_interrupted.hpp"
#include "common/unique_fd.hpp"
#include "common/unique_handle.hpp"

namespace seal {
namespace {

constexpr std::size_t kAesKeySize = 32;
constexpr std::size_t kChunkSize = std::size_t{1} << 20;

// Appends go to disk from a thread of their own, so that sealing and
// writing overlap; going back to fill in a header first lets all of them
// land, and later appends are written directly.
class PendingFileSink : public ZipSink {
 public:
  // The sink keeps only a reference, so `file` must outlive it.
  explicit PendingFileSink(backend::PendingFile& file)
      : file_(file), writer_(std::in_place, file) {}

  // While the background writer is in use, success here means only that the bytes were handed
  // over; a failed disk write comes out in drain().
  common::Result<void> append(common::ByteView bytes) override {
    if (writer_) {
      writer_->write(bytes);
      return {};
    }
    return file_.write(bytes);
  }

  // The queued appends must land first, so that the background thread is not writing to the file
  // while this call goes back in it.
  common::Result<void> overwrite(std::uint64_t offset, common::ByteView bytes) override {
    if (auto drained = drain(); !drained) {
      return drained;
    }
    return file_.writeAt(offset, bytes);
  }

  // Waits for every append to be written; the first failure, if any.
  common::Result<void> drain() {
    // A repeated call finds no writer and succeeds; a failure was already returned by the call
    // that finished the writer.
    if (!writer_) {
      return {};
    }
    auto finished = writer_->finish();
    // Dropping the writer is what switches append() to direct writes, whether or not finish()
    // succeeded.
    writer_.reset();
    return finished;
  }

 private:
  backend::PendingFile& file_;
  std::optional<backend::BackgroundWriter> writer_;
};

// getrandom may give fewer bytes than asked for or be interrupted, so the loop shrinks `out` until
// nothing is left to fill.
common::Result<void> fillRandom(std::span<std::uint8_t> out) {
  while (!out.empty()) {
    const ssize_t got = ::getrandom(out.data(), out.size(), 0);
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return common::fail(common::systemError("getrandom", "", errno));
    }
    out = out.subspan(static_cast<std::size_t>(got));
  }
  return {};
}

// Encrypts in two calls: the first, without an output buffer, yields only the largest size needed,
// the second the bytes and their true length. For a 2048-bit key the result is 256 bytes.
common::Result<common::Bytes> wrapKey(EVP_PKEY* recipient, common::ByteView aesKey) {
  backend::PkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, recipient, nullptr));
  std::size_t size = 0;
  if (!context || EVP_PKEY_encrypt_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_encrypt(context.get(), nullptr, &size, aesKey.data(), aesKey.size()) != 1) {
    return common::fail("rsa encryption failed");
  }
  common::Bytes wrapped(size);
  if (EVP_PKEY_encrypt(context.get(), wrapped.data(), &size, aesKey.data(), aesKey.size()) != 1) {
    return common::fail("rsa encryption failed");
  }
  wrapped.resize(size);
  return wrapped;
}

// OUTPUT as the pending file's target: its folder and its last element,
// which must name a file.
common::Result<backend::OutputTarget> targetOf(const std::string& outputPath) {
  const std::string cleaned = backend::cleanPath(outputPath);
  const std::size_t slash = cleaned.rfind('/');
  backend::OutputTarget target;
  target.path = outputPath;
  // A cleaned path "out/a.zip" gives folder "out" and name "a.zip"; "/a.zip" gives "/", and plain
  // "a.zip" gives ".".
  target.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : cleaned.substr(0, slash);
  target.relative = slash == std::string::npos ? cleaned : cleaned.substr(slash + 1);
  // The trailing slash is looked for in the path as given, since it marks a folder whatever the
  // cleaned form looks like.
  if (outputPath.ends_with('/') || target.relative.empty() || target.relative == "." ||
      target.relative == "..") {
    return common::fail(common::systemError("open", outputPath, EISDIR));
  }
  return target;
}

// Problems with the input and the output name are settled before any key is made or any file
// created.
common::Result<void> seal(EVP_PKEY* recipient, const std::string& inputPath,
                          const std::string& outputPath, const SealOptions& options) {
  common::UniqueFd input(common::retryInterrupted(
      [&inputPath] { return ::open(inputPath.c_str(), O_RDONLY | O_CLOEXEC); }));
  if (!input) {
    return common::fail(common::systemError("open", inputPath, errno));
  }
  struct stat info {};
  if (::fstat(input.get(), &info) != 0) {
    return common::fail(common::systemError("read", inputPath, errno));
  }
  if (S_ISDIR(info.st_mode)) {
    return common::fail(common::systemError("read", inputPath, EISDIR));
  }
  // A problem found in the input ends the call unless the options accept that very problem.
  if (auto problem = innerArchiveProblem(input.get(), inputPath);
      problem && !options.acceptProblem(*problem)) {
    return common::fail(std::move(*problem));
  }
  auto target = targetOf(outputPath);
  if (!target) {
    return common::fail(target.error());
  }

  // Wiped however the call ends.
  backend::WipedBytes aesKey(kAesKeySize);
  std::array<std::uint8_t, kNonceSize> nonce{};
  // Key and nonce are drawn anew for each call, because GCM must not encrypt two messages with the
  // same pair.
  if (auto filled = fillRandom({aesKey.data(), aesKey.size()}); !filled) {
    return filled;
  }
  if (auto filled = fillRandom(nonce); !filled) {
    return filled;
  }
  auto wrapped = wrapKey(recipient, aesKey);
  if (!wrapped) {
    return common::fail(wrapped.error());
  }
  auto sealer = GcmSealer::create(aesKey, nonce);
  if (!sealer) {
    return common::fail(sealer.error());
  }

  auto folder = backend::openFolder(target->folder, outputPath);
  if (!folder) {
    return common::fail(folder.error());
  }
  auto file = backend::PendingFile::create(folder->get(), outputPath);
  if (!file) {
    return common::fail(file.error());
  }
  // Declared after `file`, so it is destroyed first and the background writer is gone before the
  // file it writes to.
  PendingFileSink sink(*file);
  ZipStreamWriter zip(sink, options.limits);
  if (auto added = zip.addEntry(kWrappedKeyName, *wrapped); !added) {
    return added;
  }
  // A regular file's size says how large the sealed data will be; anything
  // else (a pipe) may be of any size, so its header makes room for ZIP64.
  const std::uint64_t expected =
      S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) + kNonceSize + kTagSize
                            : UINT64_MAX;
  // The entry holds nonce, ciphertext and tag in that order, which is why the expected size counts
  // all three.
  if (auto begun = zip.beginEntry(kSealedDataName, expected); !begun) {
    return begun;
  }
  if (auto written = zip.write(nonce); !written) {
    return written;
  }
  ::posix_fadvise(input.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  common::Bytes plain(kChunkSize);
  common::Bytes sealed(kChunkSize);
  for (;;) {
    // Looked at once per chunk, so a stop takes effect after at most 1 MiB more of input.
    if (options.stop.stop_requested()) {
      return common::fail(std::string(kSealCancelledText));
    }
    const ssize_t got = ::read(input.get(), plain.data(), plain.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return common::fail(common::systemError("read", inputPath, errno));
    }
    if (got == 0) {
      break;
    }
    // A short read needs no topping up: GCM gives as many bytes as it takes, so each piece can be
    // sealed at whatever length it came.
    const common::ByteView piece(plain.data(), static_cast<std::size_t>(got));
    if (auto done = sealer->update(piece, sealed.data()); !done) {
      return done;
    }
    if (auto written = zip.write(common::ByteView(sealed.data(), piece.size())); !written) {
      return written;
    }
  }
  // The tag covers the whole ciphertext, so it exists only after the last update and is written
  // behind the data.
  auto tag = sealer->finish();
  if (!tag) {
    return common::fail(tag.error());
  }
  if (auto written = zip.write(*tag); !written) {
    return written;
  }
  if (auto ended = zip.endEntry(); !ended) {
    return ended;
  }
  if (auto finished = zip.finish(); !finished) {
    return finished;
  }
  // Must come before commit: without it, a failed background write could go unnoticed and an
  // incomplete package take the final name.
  if (auto drained = sink.drain(); !drained) {
    return drained;
  }
  // A stop that came while the last pieces were written still wins: the
  // user asked for no package.
  if (options.stop.stop_requested()) {
    return common::fail(std::string(kSealCancelledText));
  }
  return file->commit(*target);
}

}  // namespace

common::Result<void> sealArchive(EVP_PKEY* recipient, const std::string& inputPath,
                                 const std::string& outputPath, const SealOptions& options) {
  // The buffers can throw when memory runs out; here that becomes an ordinary error, after
  // unwinding has destroyed the pending file.
  try {
    return seal(recipient, inputPath, outputPath, options);
  } catch (const std::bad_alloc&) {
    return common::fail("out of memory");
  }
}

}  // namespace seal
