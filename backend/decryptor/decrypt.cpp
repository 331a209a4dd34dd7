#include "backend/decryptor/decrypt.hpp"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "backend/decryptor/aes_gcm.hpp"
#include "backend/decryptor/background_writer.hpp"
#include "backend/decryptor/chunk_channel.hpp"
#include "backend/decryptor/output_name.hpp"
#include "backend/decryptor/pending_file.hpp"
#include "backend/decryptor/private_key.hpp"
#include "backend/decryptor/zip_reader.hpp"
#include "common/terminal_text.hpp"

namespace backend {
namespace {

constexpr std::string_view kWrappedKeyName = "encrypted_key.bin";
constexpr std::string_view kSealedDataName = "encrypted_data.bin";
constexpr std::size_t kChunkSize = std::size_t{1} << 20;
constexpr std::size_t kReadAhead = 8;
// An RSA ciphertext is as long as the modulus: a few KiB at most. A longer
// wrapped key is kept one byte past this bound, so that it still fails as
// the over-long ciphertext it is, whatever its real length.
constexpr std::size_t kMaxWrappedKey = 64 * 1024;

struct Scan {
  std::optional<common::Bytes> wrappedKey;
  std::optional<std::size_t> sealedData;  // index of the entry, read again later
};

// Reads every entry to its end, in directory order, listing each one. Only
// the wrapped key is kept: the sealed data can be far larger than memory
// should hold, so it is checked here and streamed through the cipher later.
common::Result<Scan> scanPackage(const ZipArchive& package, const DecryptOptions& options) {
  Scan scan;
  const auto& entries = package.entries();
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (options.stop.stop_requested()) {
      return common::fail(std::string(kCancelledText));
    }
    auto reader = package.openEntry(i);
    if (!reader) {
      return common::fail(reader.error());
    }
    const std::string& name = entries[i].name;
    if (name == kWrappedKeyName) {
      auto content = readAtMost(*reader, kMaxWrappedKey + 1);
      if (!content) {
        return common::fail(content.error());
      }
      scan.wrappedKey = std::move(*content);
    } else if (auto drained = drain(*reader); !drained) {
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

std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

// Where the plaintext goes while it is not yet authenticated: a new unnamed
// file in the output folder, written from a thread of its own. When no file
// can be made there (a missing or read-only folder), the errors of the
// later steps must still come before the write error, so it goes to the
// temporary folder instead, and only when no file can be made anywhere, to
// memory. A write that fails part way drops the rest: the tag is still
// checked, and its failure still comes first.
class Plaintext {
 public:
  explicit Plaintext(const std::string& outputFolder) {
    const std::string name = outputFolder.empty() ? "." : outputFolder;
    for (const std::string& folder : {cleanPath(outputFolder), temporaryFolder()}) {
      auto fd = openFolder(folder, name);
      if (!fd) {
        continue;
      }
      if (auto file = PendingFile::create(fd->get(), name)) {
        file_ = std::move(*file);
        writer_ = std::make_unique<BackgroundWriter>(*file_);
        return;
      }
    }
  }

  void append(common::ByteView bytes) {
    if (writer_) {
      writer_->write(bytes);
    } else {
      memory_.insert(memory_.end(), bytes.begin(), bytes.end());
    }
  }

  // Ends the writing; the first write failure, if any.
  common::Result<void> close() {
    if (!writer_) {
      return {};
    }
    auto finished = writer_->finish();
    writer_.reset();
    return finished;
  }

  // The inner archive's first entry, its directory read back from the file.
  common::Result<std::optional<ZipEntry>> firstEntry() const {
    if (file_) {
      return firstZipEntry(file_->descriptor(), "decrypted zip file");
    }
    return firstZipEntry(memory_);
  }

  common::Result<void> commit(const OutputTarget& target) {
    if (file_) {
      return file_->commit(target);
    }
    return writeFileAtomically(target, memory_);
  }

 private:
  std::optional<PendingFile> file_;
  std::unique_ptr<BackgroundWriter> writer_;  // goes before file_
  common::Bytes memory_;
};

common::Error writeError(const common::Error& cause) {
  return common::Error("failed to write decrypted zip file: " + cause.message(), cause);
}

// Streams the sealed data through the cipher into the plaintext. The entry
// is read (inflated, checked) on a thread of its own, so that reading and
// decrypting overlap.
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

  ChunkChannel channel(kReadAhead, kChunkSize);
  std::optional<common::Error> readFailure;
  std::thread readAhead([&] {
    try {
      while (auto buffer = channel.takeFree()) {
        if (options.stop.stop_requested()) {
          readFailure = common::Error(std::string(kCancelledText));
          break;
        }
        buffer->resize(kChunkSize);
        auto count = reader->read(*buffer);
        if (!count) {
          readFailure = std::move(count.error());
          break;
        }
        if (*count == 0) {
          break;
        }
        buffer->resize(*count);
        channel.send(std::move(*buffer));
      }
    } catch (const std::bad_alloc&) {
      readFailure = common::Error("out of memory");
    }
    channel.close();
  });

  const PlaintextSink sink = [&plaintext](common::ByteView bytes) -> common::Result<void> {
    plaintext.append(bytes);
    return {};
  };
  const std::uint64_t total = package.entries()[entry].uncompressedSize;
  std::uint64_t done = 0;
  common::Result<void> fed;
  while (auto buffer = channel.receive()) {
    if (fed && options.stop.stop_requested()) {
      fed = common::fail(std::string(kCancelledText));
      channel.close();
    }
    if (fed) {
      fed = opener->update(*buffer, sink);
      if (!fed) {
        channel.close();  // stops the reading early
      }
      done += buffer->size();
      if (fed && options.progress) {
        options.progress(done, total);
      }
    }
    channel.recycle(std::move(*buffer));
  }
  readAhead.join();
  if (readFailure) {
    return common::fail(std::move(*readFailure));
  }
  if (!fed) {
    return fed;
  }
  return opener->finish(sink);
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

  if (options.stop.stop_requested()) {
    return common::fail(std::string(kCancelledText));
  }
  auto privateKey = loadPrivateKey(keyPath, options.passphrase);
  if (!privateKey) {
    return common::fail(privateKey.error());
  }
  auto aesKey = decryptRSA(*privateKey, *scan->wrappedKey);
  if (!aesKey) {
    return common::fail(aesKey.error());
  }

  Plaintext plaintext(outputFolder);
  if (auto opened = openSealedData(*package, *scan->sealedData, *aesKey, plaintext, options);
      !opened) {
    return common::fail(opened.error());
  }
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
  if (auto written = plaintext.commit(*target); !written) {
    return common::fail(writeError(written.error()));
  }
  return target->path;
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
    return common::fail("out of memory");
  } catch (const std::system_error& error) {
    // Only a thread that cannot be started throws this.
    return common::fail(common::systemError("start writer", "", error.code().value()));
  }
}

}  // namespace backend
