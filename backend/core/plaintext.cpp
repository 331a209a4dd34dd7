#include "backend/core/plaintext.hpp"

#include <cstdlib>

namespace backend {
namespace {

std::string temporaryFolder() {
  const char* folder = std::getenv("TMPDIR");
  return folder != nullptr && *folder != '\0' ? folder : "/tmp";
}

}  // namespace

Plaintext::Plaintext(const std::string& outputFolder, bool atOffsets) {
  const std::string name = outputFolder.empty() ? "." : outputFolder;
  for (const std::string& folder : {cleanPath(outputFolder), temporaryFolder()}) {
    auto fd = openFolder(folder, name);
    if (!fd) {
      continue;
    }
    if (auto file = PendingFile::create(fd->get(), name)) {
      file_ = std::move(*file);
      if (!atOffsets) {
        writer_ = std::make_unique<BackgroundWriter>(*file_);
      }
      return;
    }
  }
}

void Plaintext::append(common::ByteView bytes) {
  if (writer_) {
    writer_->write(bytes);
  } else {
    memory_.insert(memory_.end(), bytes.begin(), bytes.end());
  }
}

void Plaintext::writeAt(std::uint64_t offset, common::ByteView bytes) {
  {
    std::lock_guard lock(failureMutex_);
    if (failure_) {
      return;
    }
  }
  if (auto written = file_->writeAt(offset, bytes); !written) {
    std::lock_guard lock(failureMutex_);
    if (!failure_) {
      failure_ = std::move(written.error());
    }
  }
}

common::Result<void> Plaintext::close() {
  if (!writer_) {
    std::lock_guard lock(failureMutex_);
    if (failure_) {
      return common::fail(*failure_);
    }
    return {};
  }
  auto finished = writer_->finish();
  writer_.reset();
  return finished;
}

common::Result<std::optional<ZipEntry>> Plaintext::firstEntry() const {
  if (file_) {
    return firstZipEntry(file_->descriptor(), "decrypted zip file");
  }
  return firstZipEntry(memory_);
}

common::Result<void> Plaintext::commit(const OutputTarget& target) {
  if (file_) {
    return file_->commit(target);
  }
  return writeFileAtomically(target, memory_);
}

}  // namespace backend
