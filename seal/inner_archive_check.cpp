/*
 * Runs the first entry's folder through core's output naming, with "." as the output folder, and
 * words the first obstacle found as one line. The tests go from input that cannot be checked,
 * through names that would be refused, to names that are merely unexpected. Each later test relies
 * on the earlier ones having passed.
 */
#include "seal/inner_archive_check.hpp"

#include <sys/stat.h>

#include <cstddef>

#include "core/output_name.hpp"
#include "core/zip_reader.hpp"

namespace seal {
namespace {

// The longest name a Linux file system gives one file (NAME_MAX): the
// decryptor's "FOLDER.zip" must fit, wherever the recipient writes it.
constexpr std::size_t kMaxFileNameBytes = 255;

}  // namespace

std::optional<std::string> innerArchiveProblem(int fd, const std::string& name) {
  struct stat info {};
  // A pipe cannot be read at an offset, and bytes taken from it here would be missing from the
  // sealing that follows.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    return name + ": not a regular file, so it cannot be checked";
  }
  auto first = core::firstZipEntry(fd, name);
  if (!first) {
    return name + ": no zip archive (" + first.error().message() + "), so it would not decrypt";
  }
  if (!*first) {
    return name + ": the archive holds no entries, so it would not decrypt";
  }
  const std::string& entry = (*first)->name;
  const std::string folder = core::directoryPart(entry);
  auto target = core::outputTarget(".", folder);
  // Tested ahead of the general refusal below, so that a climbing path gets its own wording.
  if (!target && folder.starts_with("../")) {
    return name + ": first entry \"" + entry + "\" leads out of the output folder, so it would " +
           "not decrypt";
  }
  if (!target) {
    return name + ": first entry \"" + entry + "\" would not decrypt: " + target.error().message();
  }
  const std::size_t slash = target->relative.rfind('/');
  // Only the last path element counts: "a/b.zip" has 7 bytes and its slash at 1, so leaf is 7 - 2
  // = 5.
  const std::size_t leaf = target->relative.size() - (slash == std::string::npos ? 0 : slash + 1);
  if (leaf > kMaxFileNameBytes) {
    return name + ": first entry \"" + entry + "\" would not decrypt: file name too long (" +
           std::to_string(leaf) + " bytes with .zip, at most " + std::to_string(kMaxFileNameBytes) +
           ")";
  }
  if (target->relative.starts_with('.')) {
    return name + ": first entry \"" + entry + "\" has no folder name, so it would decrypt to " +
           target->relative;
  }
  if (target->relative.find('/') != std::string::npos) {
    return name + ": first entry \"" + entry + "\" lies in a sub-folder, so it would decrypt to " +
           target->relative + " only where that folder exists";
  }
  return std::nullopt;
}

}  // namespace seal
