/*
 * Runs a chain of checks on an archive's first entry and returns the text of the first one that
 * fails, or nullopt when all pass. Later checks use what earlier ones established, so their order
 * matters.
 */
#include "backend/seal/inner_archive_check.hpp"

#include <sys/stat.h>

#include "backend/core/output_name.hpp"
#include "backend/core/zip_reader.hpp"

namespace seal {

std::optional<std::string> innerArchiveProblem(int fd, const std::string& name) {
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return name + ": not a regular file, so it cannot be checked";
  }
  // Two failures are kept apart: an error means the ZIP could not be read, an empty value that it
  // was read but has no entry.
  auto first = backend::firstZipEntry(fd, name);
  if (!first) {
    return name + ": no zip archive (" + first.error().message() + "), so it would not decrypt";
  }
  if (!*first) {
    return name + ": the archive holds no entries, so it would not decrypt";
  }
  const std::string& entry = (*first)->name;
  auto target = backend::outputTarget(".", backend::directoryPart(entry));
  if (!target) {
    return name + ": first entry \"" + entry + "\" leads out of the output folder, so it would " +
           "not decrypt";
  }
  // Only the leading dot is tested, so targets such as ".zip" and ".cache.zip" both end here.
  if (target->relative.starts_with('.')) {
    return name + ": first entry \"" + entry + "\" has no folder name, so it would decrypt to " +
           target->relative;
  }
  // A target such as "a/b.zip" is reported here, while "b.zip" passes.
  if (target->relative.find('/') != std::string::npos) {
    return name + ": first entry \"" + entry + "\" lies in a sub-folder, so it would decrypt to " +
           target->relative + " only where that folder exists";
  }
  return std::nullopt;
}

}  // namespace seal
