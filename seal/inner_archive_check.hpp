// What the decryptor will make of the archive about to be sealed. It names
// its output after the folder of the first entry, so an archive that is no
// ZIP, holds nothing, or starts with an entry outside a single folder, or
// with a folder name no file system takes, would be refused there or come
// out under a name nobody expects.
#pragma once

#include <optional>
#include <string>

namespace seal {

// The problem in one line, context first, or nothing when the archive
// decrypts to "FOLDER.zip" beside the others. The descriptor is read with
// pread and stays the caller's.
std::optional<std::string> innerArchiveProblem(int fd, const std::string& name);

}  // namespace seal
