// Arbitrary bytes as a ZIP archive in memory: the central directory, every
// entry read to its end, and the first entry found without keeping the
// directory. No file and no key, so each input costs microseconds.
//
// Besides "no crash": an entry read to its end without an error gave exactly
// its declared size, and the first entry as firstZipEntry finds it is the
// first one the archive lists whenever the archive opens.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/zip_reader.hpp"

namespace {

// Enough for any entry of a sound input of fuzz/run's -max_len; past it an
// entry is a bomb, and is left unread rather than slowing every run.
constexpr std::uint64_t kReadBudget = std::uint64_t{16} << 20;

[[noreturn]] void broken(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

void readEntry(const core::ZipArchive& archive, std::size_t index) {
  auto reader = archive.openEntry(index);
  if (!reader) {
    return;
  }
  std::uint8_t buffer[16384];
  std::uint64_t total = 0;
  while (total <= kReadBudget) {
    const auto got = reader->read(buffer);
    if (!got) {
      return;
    }
    if (*got == 0) {
      if (total != reader->declaredSize()) {
        broken("an entry ended after " + std::to_string(total) + " bytes, not its declared " +
               std::to_string(reader->declaredSize()));
      }
      return;
    }
    total += *got;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const common::ByteView bytes(data, size);
  auto first = core::firstZipEntry(bytes);
  auto archive = core::ZipArchive::openMemory(bytes);
  if (!archive) {
    return 0;
  }
  const auto& entries = archive->entries();
  if (!first) {
    broken("the archive opens, but its first entry is refused: " + first.error().message());
  }
  if (first->has_value() != !entries.empty() ||
      (!entries.empty() && (*first)->name != archive->entryName(0).value_or(""))) {
    broken("the first entry differs from the archive's");
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    readEntry(*archive, i);
  }
  return 0;
}
