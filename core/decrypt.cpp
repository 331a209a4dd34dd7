#include "core/decrypt.hpp"

#include <unistd.h>

#include <memory>
#include <new>
#include <optional>

#include "common/terminal_text.hpp"
#include "core/aes_gcm.hpp"
#include "core/crc32_parallel.hpp"
#include "core/gcm_parallel.hpp"
#include "core/hybrid_zip_format.hpp"
#include "core/output_name.hpp"
#include "core/plaintext.hpp"
#include "core/private_key.hpp"
#include "core/read_ahead.hpp"
#include "core/slice_pool.hpp"
#include "core/zip_reader.hpp"

namespace core {
namespace {

constexpr std::size_t kChunkSize = std::size_t{1} << 20;
constexpr std::size_t kReadAhead = 8;
constexpr std::uint16_t kMethodStored = 0;
// An RSA ciphertext is as long as the modulus: a few KiB at most. A longer
// wrapped key is kept one byte past this bound, so that it still fails as
// the over-long ciphertext it is, whatever its real length.
constexpr std::size_t kMaxWrappedKey = 64 * 1024;
// Ciphertext does not compress: deflate can only store it, in blocks of up
// to 64 KiB with 5 bytes of header each. Sealed data declaring more than
// this over its compressed size is no ciphertext, and is refused before
// any of it is inflated.
constexpr std::uint64_t kSealedSlack = 64 * 1024;

bool declaresMoreThanCiphertextCanHold(const ZipEntry& entry) {
  const std::uint64_t compressed = entry.compressedSize;
  const std::uint64_t bound = compressed + compressed / 100 + kSealedSlack;
  return bound < compressed || entry.uncompressedSize > bound;
}

// A stored entry large enough that its passes are worth spreading over the
// pool's threads. Only stored ones: inflating is one stream. Its sizes must
// agree, as the entry reader would otherwise fail on them.
bool takesSlices(const ZipEntry& entry, const DecryptOptions& options) {
  return options.pool != nullptr && entry.method == kMethodStored &&
         entry.compressedSize == entry.uncompressedSize &&
         worthSlicing(entry.uncompressedSize, options.pool->size(), options.slicingThreshold);
}

// What drain() checks of such an entry, its CRC-32 reckoned on the pool.
common::Result<void> checkInSlices(const ZipArchive& package, std::size_t index,
                                   const DecryptOptions& options) {
  const ZipEntry& entry = package.entries()[index];
  auto content = package.storedContent(index);
  if (!content) {
    return common::fail(content.error());
  }
  auto crc = crc32InSlices(entry.uncompressedSize, *content, *options.pool,
                           {.sizes = options.slices, .stop = options.stop});
  if (!crc) {
    return common::fail(crc.error());
  }
  return package.checkChecksum(index, *crc);
}

struct Scan {
  std::optional<common::Bytes> wrappedKey;
  std::optional<std::size_t> sealedData;  // index of the entry, read again later
};

// Reads every entry to its end, in directory order, listing each one. Only
// the wrapped key is kept: the sealed data can be far larger than memory
// should hold, so it is checked here and streamed through the cipher later.
common::Result<Scan> scanPackage(const ZipArchive& package, const DecryptOptions& options) {
  Scan scan;
  DrainBuffer discarded;
  const auto& entries = package.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (options.stop.stop_requested()) {
      return common::fail(std::string(kCancelledText));
    }
    auto reader = package.openEntry(i);
    if (!reader) {
      return common::fail(reader.error());
    }
    auto entryName = package.entryName(i);
    if (!entryName) {
      return common::fail(entryName.error());
    }
    const std::string& name = *entryName;
    if (name == kSealedDataName && declaresMoreThanCiphertextCanHold(entries[i])) {
      return common::fail("sealed data declares more than its compressed size can hold");
    }
    if (name == kWrappedKeyName) {
      auto content = readAtMost(*reader, kMaxWrappedKey + 1, discarded);
      if (!content) {
        return common::fail(content.error());
      }
      scan.wrappedKey = std::move(*content);
    } else if (takesSlices(entries[i], options)) {
      if (auto checked = checkInSlices(package, i, options); !checked) {
        return common::fail(checked.error());
      }
    } else if (auto drained = drain(*reader, discarded); !drained) {
      return common::fail(drained.error());
    }
    if (name == kSealedDataName) {
      scan.sealedData = i;
    }
    std::string line;
    line.reserve(name.size() + 9);
    line.append("f.Name: ").append(name).append("\n");
    options.writeLine(line);
  }
  return scan;
}

common::Error writeError(const common::Error& cause) {
  return common::Error("failed to write decrypted zip file: " + cause.message(), cause);
}

// Streams the sealed data through the cipher into the plaintext, the entry
// read ahead on a thread of its own.
common::Result<void> openSealedData(const ZipArchive& package, std::size_t entry,
                                    common::ByteView aesKey, Plaintext& plaintext,
                                    const DecryptOptions& options) {
  auto opener = GcmOpener::create(aesKey);
  if (!opener) {
    return common::fail(opener.error());
  }
  auto reader = package.openEntry(entry);
  if (!reader) {
    return common::fail(reader.error());
  }

  ReadAhead readAhead(*reader, options.stop, kReadAhead, kChunkSize);

  const PlaintextSink sink = [&plaintext](common::ByteView bytes) -> common::Result<void> {
    plaintext.append(bytes);
    return {};
  };
  const std::uint64_t total = package.entries()[entry].uncompressedSize;
  std::uint64_t done = 0;
  common::Result<void> fed;
  while (auto buffer = readAhead.receive()) {
    if (fed && options.stop.stop_requested()) {
      fed = common::fail(std::string(kCancelledText));
      readAhead.stop();
    }
    if (fed) {
      fed = opener->update(*buffer, sink);
      if (!fed) {
        readAhead.stop();  // stops the reading early
      }
      done += buffer->size();
      if (fed && options.progress) {
        options.progress(done, total);
      }
    }
    readAhead.recycle(std::move(*buffer));
  }
  if (auto read = readAhead.finish(); !read) {
    return read;
  }
  if (!fed) {
    return fed;
  }
  return opener->finish(sink);
}

// The same for a large stored entry whose plaintext goes to a file: slices
// opened on the pool's threads, each read and written at its own offset.
common::Result<void> openInSlices(const ZipArchive& package, std::size_t entry,
                                  common::ByteView aesKey, Plaintext& plaintext,
                                  const DecryptOptions& options) {
  auto content = package.storedContent(entry);
  if (!content) {
    return common::fail(content.error());
  }
  const std::uint64_t total = package.entries()[entry].uncompressedSize;
  SlicedOpenOptions sliced{.sizes = options.slices, .stop = options.stop, .progress = {}};
  if (options.progress) {
    sliced.progress = [&options, total](std::uint64_t done) {
      options.progress(kNonceSize + done, total);
    };
  }
  // A failed write is kept by the plaintext and reported by its close(),
  // after the tag's verdict, as on the one-thread path.
  const RangeWriter write = [&plaintext](std::uint64_t offset,
                                         common::ByteView bytes) -> common::Result<void> {
    plaintext.writeAt(offset, bytes);
    return {};
  };
  auto opened = openSealedInSlices(aesKey, total, *content, write, *options.pool, sliced);
  if (opened && options.progress) {
    options.progress(total, total);
  }
  return opened;
}

// The AES key, unwrapped with the private key, which is read only now:
// every entry of the package has been read by then.
common::Result<WipedBytes> unwrapAesKey(const common::Bytes& wrappedKey, const std::string& keyPath,
                                        const DecryptOptions& options) {
  if (options.stop.stop_requested()) {
    return common::fail(std::string(kCancelledText));
  }
  auto privateKey = loadPrivateKey(keyPath, options.passphrase, options.keyRefused);
  if (!privateKey) {
    return common::fail(privateKey.error());
  }
  return decryptRSA(*privateKey, wrappedKey);
}

// The plaintext's size when it is written at offsets, by slices opened on
// the pool; nothing when it is appended as it is opened.
std::optional<std::uint64_t> sizeAtOffsets(const ZipEntry& sealed, const DecryptOptions& options) {
  if (!takesSlices(sealed, options)) {
    return std::nullopt;
  }
  const std::uint64_t sealedSize = sealed.uncompressedSize;
  // Shorter sealed data fails before anything is written.
  return sealedSize > kNonceSize + kTagSize ? sealedSize - kNonceSize - kTagSize : 0;
}

// The authenticated plaintext given its name in the output folder, after
// the last look for a stop; the path written.
common::Result<std::string> commitPlaintext(Plaintext& plaintext, const ZipArchive& package,
                                            const std::string& outputFolder,
                                            const DecryptOptions& options) {
  if (auto closed = plaintext.close(); !closed) {
    return common::fail(writeError(closed.error()));
  }
  auto first = plaintext.firstEntry();
  if (!first) {
    return common::fail(first.error());
  }
  if (!*first) {
    return common::fail("failed to detect original folder name");
  }
  auto target = outputTarget(outputFolder, directoryPart((*first)->name));
  if (!target) {
    return common::fail(target.error());
  }
  if (options.stop.stop_requested()) {
    return common::fail(std::string(kCancelledText));
  }
  // The package may be named as its content would be, in the folder it is
  // written to: writing would destroy what is being read.
  if (const auto read = package.fileIdentity(); read && targetNames(*target, *read)) {
    return common::fail(writeError(common::Error("it would replace the package being read")));
  }
  if (auto written = plaintext.commit(*target); !written) {
    return common::fail(writeError(written.error()));
  }
  // Moved, not copied: once the file has its name, an allocation that
  // failed would report as failed what is done.
  return std::move(target->path);
}

common::Result<std::string> decrypt(const std::string& packagePath, const std::string& keyPath,
                                    const std::string& outputFolder,
                                    const DecryptOptions& options) {
  auto package = ZipArchive::openFile(packagePath);
  if (!package) {
    return common::fail(package.error());
  }
  auto scan = scanPackage(*package, options);
  if (!scan) {
    return common::fail(scan.error());
  }
  if (!scan->wrappedKey || !scan->sealedData) {
    return common::fail("missing encrypted files");
  }
  auto aesKey = unwrapAesKey(*scan->wrappedKey, keyPath, options);
  if (!aesKey) {
    return common::fail(aesKey.error());
  }
  const std::size_t sealed = *scan->sealedData;
  Plaintext plaintext(outputFolder, sizeAtOffsets(package->entries()[sealed], options));
  auto opened = plaintext.atOffsets()
                    ? openInSlices(*package, sealed, *aesKey, plaintext, options)
                    : openSealedData(*package, sealed, *aesKey, plaintext, options);
  if (!opened) {
    return common::fail(opened.error());
  }
  return commitPlaintext(plaintext, *package, outputFolder, options);
}

}  // namespace

void writeStandardOutput(std::string_view line) {
  common::writeLine(STDOUT_FILENO, line);
}

common::Result<std::string> decryptHybridZip(const std::string& packagePath,
                                             const std::string& keyPath,
                                             const std::string& outputFolder,
                                             const DecryptOptions& options) {
  try {
    return decrypt(packagePath, keyPath, outputFolder, options);
  } catch (const std::bad_alloc&) {
    return common::fail(std::string(kOutOfMemoryText));
  }
}

}  // namespace core
