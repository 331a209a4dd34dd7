#include "backend/core/plaintext.hpp"

#include <cstdlib>
#include <new>

namespace backend {
namespace {

std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace

Plaintext::Plaintext(const std::string& outputFolder, bool atOffsets, std::size_t memoryBound)
    : tail_(memoryBound) {
  // A failure names the folder it happened in.
  const auto makeFile = [this](const std::string& folder, const std::string& name,
                               bool takesOffsets) -> std::optional<common::Error> {
    auto fd = openFolder(folder, name);
    if (!fd) {
      return fd.error();
    }
    auto file = PendingFile::create(fd->get(), name);
    if (!file) {
      return file.error();
    }
    file_ = std::move(*file);
    if (takesOffsets) {
      writtenAtOffsets_ = true;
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
      makeFile(cleanPath(outputFolder), outputFolder.empty() ? "." : outputFolder, atOffsets);
  if (outputFolderFailure_) {
    const std::string temporary = temporaryFolder();
    // A spill goes through the writer, whose failure part way keeps the
    // tail: the inner archive's checks still come before a full $TMPDIR.
    temporaryFolderFailure_ = makeFile(temporary, temporary, false);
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
      return;
    }
  }
  if (auto written = file_->writeAt(offset, bytes); !written) {
    std::lock_guard lock(offsetFailureMutex_);
    if (!offsetFailure_) {
      offsetFailure_ = std::move(written.error());
    }
  }
}

common::Result<void> Plaintext::close() {
  if (writtenAtOffsets_) {
    std::lock_guard lock(offsetFailureMutex_);
    if (!offsetFailure_) {
      return {};
    }
    writeFailure_ = *offsetFailure_;
    return common::fail(*writeFailure_);
  }
  if (writer_) {
    auto finished = writer_->finish();
    writer_.reset();
    if (finished) {
      return {};
    }
    writeFailure_ = finished.error();
    tail_.skip(appended_ - tail_.total());  // what reached the file
  } else if (file_ && !writeFailure_) {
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

}  // namespace backend
