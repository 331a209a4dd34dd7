// Where the decrypted archive goes: named after the folder of the inner
// archive's first entry, always inside the output folder.
#pragma once

#include <string>
#include <string_view>

#include "common/error.hpp"

namespace backend {

// Lexical clean-up of a "/"-separated path, without asking the file system:
// doubled slashes, "." and ".." elements resolved; "" becomes ".".
std::string cleanPath(std::string_view path);

// The entry name up to and including its last "/", cleaned: "X/a.txt" → "X",
// "a.txt" → ".". Backslashes are ordinary characters.
std::string directoryPart(std::string_view entryName);

// The output folder joined with folderName + ".zip", cleaned; refused with
// "failed to detect original folder name" when it would leave the folder.
common::Result<std::string> outputPath(std::string_view outputFolder, std::string_view folderName);

}  // namespace backend
