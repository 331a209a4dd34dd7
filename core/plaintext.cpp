#include "core/plaintext.hpp"

#include <cstdlib>
#include <new>

namespace core {
namespace {

std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace

Plaintext::Plaintext(const std::string& outputFolder, std::optional<std::uint64_t> sizeAtOffsets,
                     std::size_t memoryBound)
    : memoryBound_(memoryBound), tail_(memoryBound) {
  // A failure names the folder it happened in.
  const auto makeFile = [this](const std::string& folder, const std::string& name,
                               std::optional<std::uint64_t> size) -> std::optional<common::Error> {
    auto fd = openFolder(folder, name);
    if (!fd) {
      return fd.error();
    }
    auto file = PendingFile::create(fd->get(), name);
    if (!file) {
      return file.error();
    }
    file_ = std::move(*file);
    if (size) {
      writtenAtOffsets_ = true;
      sizeAtOffsets_ = *size;
      return std::nullopt;
    }
    writer_ = std::make_unique<BackgroundWriter>(*file_, [this](common::ByteView bytes) {
      if (tailLost_) {
        return;
      }
      try {
        tail_.append(bytes);
      } catch (const std::bad_alloc&) {
        tailLost_ = true;  // the write failure is reported then
      }
    });
    return std::nullopt;
  };
  outputFolderFailure_ =
      makeFile(cleanPath(outputFolder), outputFolder.empty() ? "." : outputFolder, sizeAtOffsets);
  if (outputFolderFailure_) {
    const std::string temporary = temporaryFolder();
    // A spill goes through the writer, whose failure part way keeps the
    // tail: the inner archive's checks still come before a full $TMPDIR.
    temporaryFolderFailure_ = makeFile(temporary, temporary, std::nullopt);
  }
}

void Plaintext::append(common::ByteView bytes) {
  appended_ += bytes.size();
  if (writer_) {
    writer_->write(bytes);
  } else {
    tail_.append(bytes);
  }
}

void Plaintext::writeAt(std::uint64_t offset, common::ByteView bytes) {
  {
    std::lock_guard lock(offsetFailureMutex_);
    if (offsetFailure_) {
      keepUnwritten(offset, bytes);
      return;
    }
  }
  // Another range may fail meanwhile: this one then reached the file, or
  // fails too and is kept.
  if (auto written = file_->writeAt(offset, bytes); !written) {
    std::lock_guard lock(offsetFailureMutex_);
    if (!offsetFailure_) {
      offsetFailure_ = std::move(written.error());
    }
    keepUnwritten(offset, bytes);
  }
}

void Plaintext::keepUnwritten(std::uint64_t offset, common::ByteView bytes) {
  if (tailLost_) {
    return;
  }
  try {
    if (!gathered_) {
      gathered_.emplace(sizeAtOffsets_, memoryBound_);
    }
    gathered_->keep(offset, bytes);
  } catch (const std::bad_alloc&) {
    tailLost_ = true;
  }
}

common::Result<void> Plaintext::close() {
  if (writtenAtOffsets_) {
    std::lock_guard lock(offsetFailureMutex_);
    if (!offsetFailure_) {
      return {};
    }
    writeFailure_ = *offsetFailure_;
    return findFirstInTail();
  }
  if (writer_) {
    auto finished = writer_->finish();
    writer_.reset();
    if (finished) {
      return {};
    }
    writeFailure_ = finished.error();
    tail_.skip(appended_ - tail_.total());  // what reached the file
    return findFirstInTail();
  }
  if (file_ && !writeFailure_) {
    return {};  // closed before, and sound
  }
  if (!tailLost_) {
    if (auto first = firstZipEntryInTail(tail_.bytes(), tail_.offset())) {
      keptFirst_ = std::move(*first);
      return {};
    }
  }
  return common::fail(writeFailure_ ? *writeFailure_ : *outputFolderFailure_);
}

// After a failed write to the file: the first entry from the plaintext's
// last bytes, the same ones whichever way it was written, so that the
// outcome does not depend on where the write failed.
common::Result<void> Plaintext::findFirstInTail() {
  const std::uint64_t size = writtenAtOffsets_ ? sizeAtOffsets_ : appended_;
  const std::uint64_t start = size - std::min<std::uint64_t>(size, memoryBound_);
  common::ByteView bytes;
  std::uint64_t offset = 0;
  try {
    if (!writtenAtOffsets_ && !tailLost_ && tail_.offset() > start) {
      gathered_.emplace(size, memoryBound_);
      gathered_->keep(tail_.offset(), tail_.bytes());
    } else if (writtenAtOffsets_ && !gathered_) {
      gathered_.emplace(size, memoryBound_);
    }
  } catch (const std::bad_alloc&) {
    tailLost_ = true;
  }
  if (tailLost_) {
    return common::fail(*writeFailure_);
  }
  if (gathered_) {
    if (!gathered_->readRest(file_->descriptor())) {
      return common::fail(*writeFailure_);
    }
    bytes = gathered_->bytes();
    offset = gathered_->offset();
  } else {
    bytes = tail_.bytes();
    offset = tail_.offset();
  }
  auto first = firstZipEntryInTail(bytes, offset);
  if (!first) {
    return common::fail(*writeFailure_);
  }
  keptFirst_ = std::move(*first);
  return {};
}

common::Result<std::optional<NamedZipEntry>> Plaintext::firstEntry() const {
  if (keptFirst_) {
    return *keptFirst_;
  }
  if (file_ && !writeFailure_) {
    return firstZipEntry(file_->descriptor(), "decrypted zip file");
  }
  return common::fail(writeFailure_ ? *writeFailure_ : *outputFolderFailure_);
}

common::Result<void> Plaintext::commit(const OutputTarget& target) {
  if (writeFailure_) {
    return common::fail(*writeFailure_);
  }
  if (file_) {
    return file_->commit(target);
  }
  if (tail_.holdsAll()) {
    return writeFileAtomically(target, tail_.bytes());
  }
  // Only the tail is at hand. Where the target cannot take a file, that is
  // what a user must mend, as with a small archive; where it can, the
  // plaintext could have gone nowhere on its way.
  if (auto file = PendingFile::createFor(target); !file) {
    return common::fail(file.error());
  }
  return common::fail(*temporaryFolderFailure_);
}

}  // namespace core
