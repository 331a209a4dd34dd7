#include "seal/seal.hpp"

#include <fcntl.h>
#include <openssl/rsa.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <new>
#include <optional>

#include "common/retry_interrupted.hpp"
#include "common/unique_fd.hpp"
#include "common/unique_handle.hpp"
#include "core/background_writer.hpp"
#include "core/error_texts.hpp"
#include "core/hybrid_zip_format.hpp"
#include "core/openssl_handles.hpp"
#include "core/output_name.hpp"
#include "core/pending_file.hpp"
#include "core/wiped_bytes.hpp"
#include "seal/gcm_sealer.hpp"
#include "seal/inner_archive_check.hpp"

namespace seal {
namespace {

constexpr std::size_t kAesKeySize = 32;
constexpr std::size_t kChunkSize = std::size_t{1} << 20;

// Appends go to disk from a thread of their own, so that sealing and
// writing overlap; going back to fill in a header first lets all of them
// land, and later appends are written directly.
class PendingFileSink : public ZipSink {
 public:
  explicit PendingFileSink(core::PendingFile& file) : file_(file), writer_(std::in_place, file) {}

  common::Result<void> append(common::ByteView bytes) override {
    if (writer_) {
      // A write that failed ends the seal now: reading on would only fill
      // buffers nobody writes, for as long as INPUT lasts.
      if (writer_->failed()) {
        return drain();
      }
      writer_->write(bytes);
      return {};
    }
    return file_.write(bytes);
  }

  common::Result<void> overwrite(std::uint64_t offset, common::ByteView bytes) override {
    if (auto drained = drain(); !drained) {
      return drained;
    }
    return file_.writeAt(offset, bytes);
  }

  // Waits for every append to be written; the first failure, if any.
  common::Result<void> drain() {
    if (!writer_) {
      return {};
    }
    auto finished = writer_->finish();
    writer_.reset();
    return finished;
  }

 private:
  core::PendingFile& file_;
  std::optional<core::BackgroundWriter> writer_;
};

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

common::Result<common::Bytes> wrapKey(EVP_PKEY* recipient, common::ByteView aesKey) {
  core::PkeyContext context(EVP_PKEY_CTX_new_from_pkey(nullptr, recipient, nullptr));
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
common::Result<core::OutputTarget> targetOf(const std::string& outputPath) {
  const std::string cleaned = core::cleanPath(outputPath);
  const std::size_t slash = cleaned.rfind('/');
  core::OutputTarget target;
  target.path = outputPath;
  target.folder = slash == std::string::npos ? "." : slash == 0 ? "/" : cleaned.substr(0, slash);
  target.relative = slash == std::string::npos ? cleaned : cleaned.substr(slash + 1);
  if (outputPath.ends_with('/') || target.relative.empty() || target.relative == "." ||
      target.relative == "..") {
    return common::fail(common::systemError("open", outputPath, EISDIR));
  }
  return target;
}

// What OUTPUT holds now, when the package must not replace it: INPUT
// itself, by whatever path, or anything but a regular file (a device node,
// a FIFO, a symbolic link of any kind), which is left as it is.
common::Result<void> checkReplaceable(const std::string& outputPath, const struct stat& input) {
  struct stat followed {};
  if (::stat(outputPath.c_str(), &followed) == 0 && followed.st_dev == input.st_dev &&
      followed.st_ino == input.st_ino) {
    return common::fail(std::string(kSameFileText));
  }
  struct stat own {};
  if (::lstat(outputPath.c_str(), &own) != 0) {
    return {};  // nothing there yet, or a fault the folder's opening reports
  }
  if (S_ISDIR(own.st_mode)) {
    return common::fail(common::systemError("open", outputPath, EISDIR));
  }
  if (S_ISLNK(own.st_mode)) {
    return common::fail(outputPath + ": a symbolic link, so it is not replaced");
  }
  if (!S_ISREG(own.st_mode)) {
    return common::fail(outputPath + ": not a regular file, so it is not replaced");
  }
  return {};
}

// INPUT as it was opened: what its size is checked against as it is read
// and once more at the end.
struct Input {
  const std::string& path;
  common::UniqueFd fd;
  struct stat atOpen {};
  bool regular() const { return S_ISREG(atOpen.st_mode); }
};

common::Error tooLarge(const std::string& path) {
  return common::Error(path + ": larger than one package holds (AES-GCM seals at most " +
                       std::to_string(core::kMaxCiphertextSize) + " bytes)");
}

common::Error changedWhileRead(const std::string& path) {
  return common::Error(path + ": changed while it was read");
}

common::Result<Input> openInput(const std::string& path) {
  Input input{path, common::UniqueFd(common::retryInterrupted(
                        [&path] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }))};
  if (!input.fd) {
    return common::fail(common::systemError("open", path, errno));
  }
  if (::fstat(input.fd.get(), &input.atOpen) != 0) {
    return common::fail(common::systemError("read", path, errno));
  }
  if (S_ISDIR(input.atOpen.st_mode)) {
    return common::fail(common::systemError("read", path, EISDIR));
  }
  if (input.regular() &&
      static_cast<std::uint64_t>(input.atOpen.st_size) > core::kMaxCiphertextSize) {
    return common::fail(tooLarge(path));
  }
  return input;
}

// A regular INPUT must have given exactly the bytes it held when it was
// opened, and still hold them: cut or added to meanwhile, the package
// would carry an archive torn between two states, which no longer opens.
// A pipe has no size to hold to.
common::Result<void> checkUnchanged(const Input& input, std::uint64_t read) {
  if (!input.regular()) {
    return {};
  }
  struct stat atEnd {};
  if (::fstat(input.fd.get(), &atEnd) != 0) {
    return common::fail(common::systemError("read", input.path, errno));
  }
  if (read != static_cast<std::uint64_t>(input.atOpen.st_size) ||
      atEnd.st_size != input.atOpen.st_size ||
      atEnd.st_mtim.tv_sec != input.atOpen.st_mtim.tv_sec ||
      atEnd.st_mtim.tv_nsec != input.atOpen.st_mtim.tv_nsec) {
    return common::fail(changedWhileRead(input.path));
  }
  return {};
}

// Reads INPUT to its end in pieces, each sealed into the open entry.
common::Result<void> sealContent(const Input& input, GcmSealer& sealer, ZipStreamWriter& zip,
                                 const std::stop_token& stop) {
  ::posix_fadvise(input.fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  common::Bytes plain(kChunkSize);
  common::Bytes sealed(kChunkSize);
  std::uint64_t read = 0;
  for (;;) {
    if (stop.stop_requested()) {
      return common::fail(std::string(kSealCancelledText));
    }
    const ssize_t got = ::read(input.fd.get(), plain.data(), plain.size());
    if (got < 0 && errno == EINTR) {
      continue;
    }
    if (got < 0) {
      return common::fail(common::systemError("read", input.path, errno));
    }
    if (got == 0) {
      return checkUnchanged(input, read);
    }
    read += static_cast<std::uint64_t>(got);
    if (input.regular() && read > static_cast<std::uint64_t>(input.atOpen.st_size)) {
      return common::fail(changedWhileRead(input.path));
    }
    if (read > core::kMaxCiphertextSize) {
      return common::fail(tooLarge(input.path));
    }
    const common::ByteView piece(plain.data(), static_cast<std::size_t>(got));
    if (auto done = sealer.update(piece, sealed.data()); !done) {
      return done;
    }
    if (auto written = zip.write(common::ByteView(sealed.data(), piece.size())); !written) {
      return written;
    }
  }
}

// What a package is made of: a new AES key wrapped for the recipient, and
// a new nonce with the cipher set up for both.
struct Secrets {
  core::WipedBytes aesKey{kAesKeySize};  // wiped however the call ends
  std::array<std::uint8_t, core::kNonceSize> nonce{};
  common::Bytes wrapped;
  std::optional<GcmSealer> sealer;
};

common::Result<void> makeSecrets(EVP_PKEY* recipient, Secrets& secrets) {
  if (auto filled = fillRandom({secrets.aesKey.data(), secrets.aesKey.size()}); !filled) {
    return filled;
  }
  if (auto filled = fillRandom(secrets.nonce); !filled) {
    return filled;
  }
  auto wrapped = wrapKey(recipient, secrets.aesKey);
  if (!wrapped) {
    return common::fail(wrapped.error());
  }
  secrets.wrapped = std::move(*wrapped);
  auto sealer = GcmSealer::create(secrets.aesKey, secrets.nonce);
  if (!sealer) {
    return common::fail(sealer.error());
  }
  secrets.sealer.emplace(std::move(*sealer));
  return {};
}

// The package's two entries and its central directory.
common::Result<void> writePackage(ZipStreamWriter& zip, const Input& input, Secrets& secrets,
                                  const std::stop_token& stop) {
  if (auto added = zip.addEntry(core::kWrappedKeyName, secrets.wrapped); !added) {
    return added;
  }
  // A regular file's size says how large the sealed data will be; anything
  // else (a pipe) may be of any size, so its header makes room for ZIP64.
  const std::uint64_t expected =
      input.regular()
          ? static_cast<std::uint64_t>(input.atOpen.st_size) + core::kNonceSize + core::kTagSize
          : UINT64_MAX;
  if (auto begun = zip.beginEntry(core::kSealedDataName, expected); !begun) {
    return begun;
  }
  if (auto written = zip.write(secrets.nonce); !written) {
    return written;
  }
  if (auto sealed = sealContent(input, *secrets.sealer, zip, stop); !sealed) {
    return sealed;
  }
  auto tag = secrets.sealer->finish();
  if (!tag) {
    return common::fail(tag.error());
  }
  if (auto written = zip.write(*tag); !written) {
    return written;
  }
  if (auto ended = zip.endEntry(); !ended) {
    return ended;
  }
  return zip.finish();
}

common::Result<void> seal(EVP_PKEY* recipient, const std::string& inputPath,
                          const std::string& outputPath, const SealOptions& options) {
  auto input = openInput(inputPath);
  if (!input) {
    return common::fail(input.error());
  }
  auto target = targetOf(outputPath);
  if (!target) {
    return common::fail(target.error());
  }
  if (auto replaceable = checkReplaceable(outputPath, input->atOpen); !replaceable) {
    return replaceable;
  }
  if (auto problem = innerArchiveProblem(input->fd.get(), inputPath);
      problem && !options.acceptProblem(*problem)) {
    return common::fail(std::move(*problem));
  }
  Secrets secrets;
  if (auto made = makeSecrets(recipient, secrets); !made) {
    return made;
  }
  auto folder = core::openFolder(target->folder, outputPath);
  if (!folder) {
    return common::fail(folder.error());
  }
  auto file = core::PendingFile::create(folder->get(), outputPath);
  if (!file) {
    return common::fail(file.error());
  }
  PendingFileSink sink(*file);
  ZipStreamWriter zip(sink, options.limits);
  if (auto written = writePackage(zip, *input, secrets, options.stop); !written) {
    return written;
  }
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
  try {
    return seal(recipient, inputPath, outputPath, options);
  } catch (const std::bad_alloc&) {
    return common::fail(std::string(core::kOutOfMemoryText));
  }
}

}  // namespace seal
